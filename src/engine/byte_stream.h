#pragma once

#include <cstdint>
#include <string>

namespace lantern {

// Mode 1 is the reading mode of every stream the engine creates: a memory stream then reports
// its whole length as its size, and the unit reader skips the word at the start of the stream.
constexpr int32_t STREAM_READ_MODE = 1;

enum SeekOrigin : int32_t { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// A source of bytes for the unit-tree reader.
class ByteStream {
  public:
    explicit ByteStream(int32_t mode) : mode(mode) {}
    virtual ~ByteStream() = default;

    // Copies up to `count` bytes; returns how many (0 at the end or on failure).
    virtual int32_t read(void* destination, int32_t count) = 0;
    virtual int32_t size() = 0;
    virtual int32_t tell() = 0;
    // Returns the new position.
    virtual int32_t seek(int32_t offset, int32_t origin) = 0;
    virtual bool atEnd() = 0;

    int32_t mode;
};

// Reads a block of memory it does not own.
class MemoryStream : public ByteStream {
  public:
    MemoryStream(int32_t mode, const void* data, int32_t size)
        : ByteStream(mode), data_(static_cast<const uint8_t*>(data)), size_(size) {}

    int32_t read(void* destination, int32_t count) override;
    // The buffer length in mode 1, the current position otherwise.
    int32_t size() override { return mode == STREAM_READ_MODE ? size_ : position_; }
    int32_t tell() override { return position_; }
    // From the end, the offset counts backwards. The position is not clamped.
    int32_t seek(int32_t offset, int32_t origin) override;
    bool atEnd() override { return position_ >= size_; }

  private:
    const uint8_t* data_;
    int32_t size_;
    int32_t position_ = 0;
};

// Reads a file. A file that cannot be opened reads as empty; isOpen tells.
class FileStream : public ByteStream {
  public:
    FileStream(int32_t mode, const std::string& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    int32_t read(void* destination, int32_t count) override;
    int32_t size() override;
    int32_t tell() override;
    // Origins other than the three known ones return 1 without moving.
    int32_t seek(int32_t offset, int32_t origin) override;
    bool atEnd() override { return tell() == size(); }

  private:
    int fd_;
};

}  // namespace lantern
