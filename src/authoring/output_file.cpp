/*
 * Sends rendered stereo audio at 44100 frames per second to a sound file or a stream, and
 * separately writes byte buffers to disk so that the target path is replaced in one step.
 * SoundFileWriter::open picks one of three writers. A path of "-", or an existing FIFO or
 * character device, gets StreamWriter, which encodes WAV or raw floats itself. Opus gets a
 * libsndfile writer at 48000 Hz behind a resampler. Every other container goes straight to
 * libsndfile at 44100 Hz. Callers pass interleaved frames to write once per block, then call
 * finish once, which is where close errors surface.
 */
#include "authoring/output_file.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lantern {

namespace {

// Always throws, turning an errno value into a message that names the path.
[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::runtime_error("cannot write '" + path.string() + "': " + std::strerror(error));
}

}  // namespace

// Writes the bytes to a sibling file named path plus ".partial-" and six random characters, then
// renames it over path. Readers of path therefore see either the old file or the whole new one. On
// any failure the temporary file is removed and a runtime_error is thrown.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         bool executable) {
    std::filesystem::path temporary = path;
    temporary += ".partial-XXXXXX";
    std::string name = temporary.string();
    // mkstemp replaces the Xs in place, which is why a mutable copy is used; name then holds the
    // real temporary path for the later rename and unlink.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fail(path, errno);
    size_t done = 0;
    int error = 0;
    // Partial writes continue from `done` and EINTR is retried; any other error ends the loop, but
    // the descriptor is still closed below.
    while (done < bytes.size() && error == 0) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<size_t>(n);
    }
    // The permissions a newly created file gets, which mkstemp does not give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Reading the umask requires setting it, so it was set to 0 and restored at once. For example,
    // umask 022 gives 0755 when executable and 0644 otherwise.
    const mode_t mode = (executable ? 0777 : 0666) & ~mask;
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    // A close error is kept only when nothing failed before it, so the first error is the one
    // reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
    // The temporary file is unlinked before throwing, so a failed write leaves path untouched.
    if (error != 0) {
        ::unlink(name.c_str());
        fail(path, error);
    }
}

namespace {

// The rate of every frame passed to write, and the rate that stream WAV headers declare.
constexpr int SAMPLE_RATE = 44100;
constexpr int OPUS_RATE = 48000;  // the only rate Opus files play at
constexpr int CHANNELS = 2;

// A missing path or a regular file returns false and goes through libsndfile; stat failing also
// counts as "not a stream".
bool isStream(const std::string& path) {
    if (path == "-") return true;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
}

std::string shownName(const std::string& path) {
    return path == "-" ? "standard output" : "'" + path + "'";
}

// The sample encoding applies only to WAV and FLAC. Vorbis, Opus and MP3 ignore it, and RAW is
// always little-endian float.
int sndfileFormat(const SoundFileFormat& format) {
    const int encoding = format.encoding == SampleEncoding::PCM16   ? SF_FORMAT_PCM_16
                         : format.encoding == SampleEncoding::PCM24 ? SF_FORMAT_PCM_24
                                                                    : SF_FORMAT_FLOAT;
    switch (format.container) {
        case SoundContainer::FLAC:
            return SF_FORMAT_FLAC | encoding;
        case SoundContainer::OGG_VORBIS:
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case SoundContainer::OGG_OPUS:
            return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case SoundContainer::MP3:
            return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        case SoundContainer::RAW:
            return SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
        case SoundContainer::WAV:
            break;
    }
    return SF_FORMAT_WAV | encoding;
}

// A file on disk, through libsndfile.
class LibraryWriter : public SoundFileWriter {
  public:
    // sampleRate is the rate written into the file; for Opus it is 48000, and the frames arrive
    // already resampled.
    LibraryWriter(const std::string& path, const SoundFileFormat& format, const SoundTags& tags,
                  int sampleRate)
        : path_(path) {
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = CHANNELS;
        info.format = sndfileFormat(format);
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file_ == nullptr) {
            throw std::runtime_error("cannot write '" + path + "': " + sf_strerror(nullptr) +
                                     "; check that its folder exists and can be written to");
        }
        // Tags go before the audio: FLAC and Ogg write them at the start.
        if (!tags.title.empty()) sf_set_string(file_, SF_STR_TITLE, tags.title.c_str());
        if (!tags.artist.empty()) sf_set_string(file_, SF_STR_ARTIST, tags.artist.c_str());
    }
    ~LibraryWriter() override {
        if (file_ != nullptr) sf_close(file_);
    }

    void write(const float* interleaved, int64_t frames) override {
        if (sf_writef_float(file_, interleaved, frames) != frames) {
            throw std::runtime_error("cannot write '" + path_ + "': " + sf_strerror(file_) +
                                     "; is the disk full?");
        }
    }
    // file_ is cleared before the status is checked, so the destructor never closes the handle a
    // second time.
    void finish() override {
        const int status = sf_close(file_);
        file_ = nullptr;
        if (status != 0) {
            throw std::runtime_error("cannot finish '" + path_ + "': " + sf_error_number(status));
        }
    }

  private:
    std::string path_;
    SNDFILE* file_ = nullptr;
};

// Converts the render's frames to another sample rate on their way to `file`.
class ResamplingWriter : public SoundFileWriter {
  public:
    // The ratio is output frames per input frame: 48000 / 44100 ≈ 1.0884, so one second of render
    // becomes about 48000 frames.
    ResamplingWriter(std::unique_ptr<SoundFileWriter> file, int toRate)
        : file_(std::move(file)), ratio_(static_cast<double>(toRate) / SAMPLE_RATE) {
        int error = 0;
        state_ = src_new(SRC_SINC_MEDIUM_QUALITY, CHANNELS, &error);
        if (state_ == nullptr) throw std::runtime_error(src_strerror(error));
    }
    ~ResamplingWriter() override { src_delete(state_); }

    void write(const float* interleaved, int64_t frames) override {
        convert(interleaved, frames, false);
    }
    void finish() override {
        convert(nullptr, 0, true);
        file_->finish();
    }

  private:
    // Feeds `frames` in and writes out all that the converter gives back; at the end of the
    // input it drains what the converter's filter still holds.
    void convert(const float* interleaved, int64_t frames, bool endOfInput) {
        SRC_DATA data{};
        data.data_in = interleaved;
        data.input_frames = static_cast<long>(frames);
        data.src_ratio = ratio_;
        data.end_of_input = endOfInput ? 1 : 0;
        // 4096 frames, since the buffer holds 4096 interleaved stereo pairs.
        const long capacity = static_cast<long>(converted_.size() / CHANNELS);
        for (;;) {
            data.data_out = converted_.data();
            data.output_frames = capacity;
            const int error = src_process(state_, &data);
            if (error != 0) throw std::runtime_error(src_strerror(error));
            file_->write(converted_.data(), data.output_frames_gen);
            // Input is interleaved, so skipping consumed frames moves the pointer by frames times
            // channels.
            data.data_in += data.input_frames_used * CHANNELS;
            data.input_frames -= data.input_frames_used;
            // Another pass is needed while input remains, while the output buffer came back full,
            // or during the final drain while the filter still yields frames; it stops on the
            // first drain call that yields nothing.
            const bool more = data.input_frames > 0 || data.output_frames_gen == capacity ||
                              (endOfInput && data.output_frames_gen > 0);
            if (!more) return;
        }
    }

    std::unique_ptr<SoundFileWriter> file_;
    double ratio_;
    SRC_STATE* state_ = nullptr;
    // Scratch output buffer, reused across calls.
    std::vector<float> converted_ = std::vector<float>(4096 * CHANNELS);
};

// Standard output, a pipe or a FIFO: written in order, never rewound, so the WAV header comes
// first and says how long the stream is only when that is known in advance.
class StreamWriter : public SoundFileWriter {
  public:
    // Only WAV and RAW can be written strictly front to back, so other containers are refused
    // before anything is opened.
    StreamWriter(const std::string& path, const SoundFileFormat& format, int64_t expectedFrames)
        : path_(path), format_(format) {
        if (format.container != SoundContainer::WAV && format.container != SoundContainer::RAW) {
            throw std::runtime_error(shownName(path) +
                                     " is a stream: write WAV or raw floats (--format raw) to it");
        }
        // Without O_CREAT the path must already exist, as isStream found it. Standard output is
        // borrowed and never closed by this class.
        fd_ = path == "-" ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) fail(errno);
        if (format.container == SoundContainer::WAV) writeWavHeader(expectedFrames);
    }
    ~StreamWriter() override {
        if (fd_ > STDOUT_FILENO) ::close(fd_);
    }

    void write(const float* interleaved, int64_t frames) override {
        // bytes_ is resized to fit each block and reused, then sent in one writeAll.
        const size_t count = static_cast<size_t>(frames) * CHANNELS;
        bytes_.resize(count * static_cast<size_t>(bytesPerSample()));
        uint8_t* at = bytes_.data();
        for (size_t i = 0; i < count; ++i)
            at = putSample(at, interleaved[i]);
        writeAll(bytes_.data(), bytes_.size());
    }
    void finish() override {
        if (fd_ > STDOUT_FILENO && ::close(fd_) != 0) {
            fd_ = -1;
            fail(errno);
        }
        fd_ = -1;
    }

  private:
    // RAW is always 4-byte float, whatever encoding was asked for.
    int bytesPerSample() const {
        if (format_.container == SoundContainer::RAW) return 4;
        return format_.encoding == SampleEncoding::PCM16   ? 2
               : format_.encoding == SampleEncoding::PCM24 ? 3
                                                           : 4;
    }

    static uint8_t* putLittleEndian(uint8_t* at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            *at++ = static_cast<uint8_t>(value >> (8 * i));
        return at;
    }
    static uint8_t* putText(uint8_t* at, const char* four) {
        std::memcpy(at, four, 4);
        return at + 4;
    }

    uint8_t* putSample(uint8_t* at, float x) const {
        if (format_.container == SoundContainer::RAW || format_.encoding == SampleEncoding::FLOAT) {
            uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            return putLittleEndian(at, bits, 4);
        }
        // Samples are clamped to [-1, 1] first. In PCM16, 0.5 gives lround(16383.5) = 16384, and
        // -1.0 gives -32767. Casting -32767 to uint32 yields 0xFFFF8001, whose low two bytes 01 80
        // are its two's-complement form.
        const double scale = format_.encoding == SampleEncoding::PCM16 ? 32767.0 : 8388607.0;
        const long value = std::lround(std::fmax(-1.0, std::fmin(1.0, x)) * scale);
        return putLittleEndian(at, static_cast<uint32_t>(value), bytesPerSample());
    }

    // Builds the 44-byte canonical header. For 44100 PCM16 frames, data is 44100 × 2 × 2 = 176400
    // bytes and the RIFF size is 176436. When frames are unknown (≤ 0) or the size overflows 32
    // bits, both sizes are written as 0xFFFFFFFF.
    void writeWavHeader(int64_t expectedFrames) {
        const uint32_t unknown = std::numeric_limits<uint32_t>::max();
        const int sampleBytes = bytesPerSample();
        const int64_t dataBytes = expectedFrames * CHANNELS * sampleBytes;
        const bool fits = expectedFrames > 0 && dataBytes + 36 <= unknown;
        uint8_t header[44];
        uint8_t* at = putText(header, "RIFF");
        at = putLittleEndian(at, fits ? static_cast<uint32_t>(dataBytes + 36) : unknown, 4);
        at = putText(at, "WAVE");
        at = putText(at, "fmt ");
        at = putLittleEndian(at, 16, 4);
        // Format tag 3 is IEEE float and 1 is integer PCM.
        at = putLittleEndian(at, format_.encoding == SampleEncoding::FLOAT ? 3 : 1, 2);
        at = putLittleEndian(at, CHANNELS, 2);
        at = putLittleEndian(at, SAMPLE_RATE, 4);
        // Byte rate, block alignment and bits per sample; for PCM24 these are 264600, 6 and 24.
        at = putLittleEndian(at, SAMPLE_RATE * CHANNELS * sampleBytes, 4);
        at = putLittleEndian(at, CHANNELS * sampleBytes, 2);
        at = putLittleEndian(at, 8 * sampleBytes, 2);
        at = putText(at, "data");
        putLittleEndian(at, fits ? static_cast<uint32_t>(dataBytes) : unknown, 4);
        writeAll(header, sizeof header);
    }

    // Loops until every byte is written, since write may accept only part of the buffer or be
    // interrupted.
    void writeAll(const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno);
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    [[noreturn]] void fail(int error) const {
        throw std::runtime_error("cannot write " + shownName(path_) + ": " + std::strerror(error));
    }

    std::string path_;
    SoundFileFormat format_;
    int fd_ = -1;
    std::vector<uint8_t> bytes_;
};

}  // namespace

// True only for the integer encodings of WAV and FLAC; float encoding and every other container
// return false.
bool clipsAtFullScale(const SoundFileFormat& format) {
    const bool wholeNumbers =
        format.container == SoundContainer::WAV || format.container == SoundContainer::FLAC;
    return wholeNumbers && format.encoding != SampleEncoding::FLOAT;
}

// The stream check comes first, so "-" or a FIFO never reaches libsndfile. expectedFrames matters
// only for a stream's WAV header, and streams ignore tags.
std::unique_ptr<SoundFileWriter> SoundFileWriter::open(const std::string& path,
                                                       const SoundFileFormat& format,
                                                       const SoundTags& tags,
                                                       int64_t expectedFrames) {
    if (isStream(path)) return std::make_unique<StreamWriter>(path, format, expectedFrames);
    if (format.container == SoundContainer::OGG_OPUS) {
        return std::make_unique<ResamplingWriter>(
            std::make_unique<LibraryWriter>(path, format, tags, OPUS_RATE), OPUS_RATE);
    }
    return std::make_unique<LibraryWriter>(path, format, tags, SAMPLE_RATE);
}

}  // namespace lantern
