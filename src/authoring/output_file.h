#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace lantern {

// Writes the file whole or not at all: the bytes go to a temporary file in the same folder,
// which then replaces `path`. Throws std::runtime_error naming the file when that fails.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         bool executable = false);

// How rendered audio (44,100 frames/s, interleaved stereo floats) is stored.
// Opus files play at 48,000 frames/s only: the frames are converted to that rate on writing.
enum class SoundContainer { WAV, FLAC, OGG_VORBIS, OGG_OPUS, MP3, RAW };
enum class SampleEncoding { FLOAT, PCM16, PCM24 };

struct SoundFileFormat {
    SoundContainer container = SoundContainer::WAV;
    SampleEncoding encoding = SampleEncoding::FLOAT;  // WAV and FLAC; RAW is always float
};

// Whole-number encodings hold nothing beyond full scale: samples are clipped before writing.
bool clipsAtFullScale(const SoundFileFormat& format);

struct SoundTags {
    std::string title;
    std::string artist;  // "" for none
};

// A sound file being written. "-" is standard output; standard output, pipes and FIFOs get a
// stream (WAV whose header says "length unknown" unless `expectedFrames` is given, or raw
// floats), other paths a file through libsndfile, tagged where the container holds tags.
// Every failure throws std::runtime_error naming the file.
class SoundFileWriter {
  public:
    virtual ~SoundFileWriter() = default;
    virtual void write(const float* interleaved, int64_t frames) = 0;
    // Completes the file; a writer destroyed without it leaves what was written.
    virtual void finish() = 0;

    // `expectedFrames` is the length when known in advance, else 0.
    static std::unique_ptr<SoundFileWriter> open(const std::string& path,
                                                 const SoundFileFormat& format,
                                                 const SoundTags& tags, int64_t expectedFrames);
};

}  // namespace lantern
