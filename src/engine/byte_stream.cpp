/*
 * Implements the unit reader's byte streams. MemoryStream copies from a borrowed buffer and keeps
 * its own position. FileStream wraps a read-only POSIX descriptor and hands reads, size, position
 * and seeks to the system. A failed open leaves the descriptor negative, and the methods then
 * return 0, or -1 from seek.
 */
#include "engine/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lantern {

int32_t MemoryStream::read(void* destination, int32_t count) {
    // A position outside the buffer, which seek can produce, copies nothing. With size 10,
    // position 8 and count 5, only 2 bytes are copied.
    if (position_ < 0 || position_ >= size_ || count <= 0) return 0;
    const int32_t n = count < size_ - position_ ? count : size_ - position_;
    std::memcpy(destination, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t MemoryStream::seek(int32_t offset, int32_t origin) {
    switch (origin) {
        case SEEK_FROM_START:
            position_ = offset;
            break;
        case SEEK_FROM_CURRENT:
            position_ += offset;
            break;
        case SEEK_FROM_END:
            // Offset 3 on a 10-byte buffer gives position 7.
            position_ = size_ - offset;
            break;
        // An unknown origin leaves the position as it was and returns it.
        default:
            break;
    }
    return position_;
}

FileStream::FileStream(int32_t mode, const std::string& path)
    : ByteStream(mode), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int32_t FileStream::read(void* destination, int32_t count) {
    if (fd_ < 0 || count <= 0) return 0;
    int32_t done = 0;
    // ::read may return fewer bytes than asked, so the loop repeats. An interrupted call retries,
    // while end of file or an error stops and returns the bytes read so far.
    while (done < count) {
        ssize_t n = ::read(fd_, static_cast<uint8_t*>(destination) + done,
                           static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t FileStream::size() {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
    return static_cast<int32_t>(info.st_size);
}

int32_t FileStream::tell() {
    return fd_ < 0 ? 0 : static_cast<int32_t>(::lseek(fd_, 0, SEEK_CUR));
}

int32_t FileStream::seek(int32_t offset, int32_t origin) {
    int whence;
    switch (origin) {
        case SEEK_FROM_START:
            whence = SEEK_SET;
            break;
        case SEEK_FROM_CURRENT:
            whence = SEEK_CUR;
            break;
        case SEEK_FROM_END:
            whence = SEEK_END;
            break;
        default:
            return 1;
    }
    // The origin is checked first, so an unknown origin returns 1 even when the file never opened.
    if (fd_ < 0) return -1;
    return static_cast<int32_t>(::lseek(fd_, offset, whence));
}

}  // namespace lantern
