#pragma once

#include <cstdint>
#include <string>

namespace lantern {

// The stream format the device asks for: interleaved 32-bit float frames.
struct OutputFormat {
    int sampleRate = 44100;
    int channels = 2;
    int bytesPerFrame() const { return channels * 4; }
    int bytesPerSecond() const { return sampleRate * bytesPerFrame(); }
};

// A locked byte range of the looping buffer: one part, or two when the range wraps.
struct BufferRegion {
    uint8_t* part1 = nullptr;
    uint32_t size1 = 0;
    uint8_t* part2 = nullptr;
    uint32_t size2 = 0;
};

// What the audio device needs of a platform's output: a looping buffer that plays on its own
// while the device refills the part the play cursor has just left. The operations come in the
// order the device calls them; each returns false when it fails, and failure() then says why.
class OutputBackend {
  public:
    virtual ~OutputBackend() = default;

    // Opens the output object of the system's default device.
    virtual bool create() = 0;
    // Asks for exclusive use on behalf of a window (may be null).
    virtual bool setExclusiveLevel(void* window) = 0;
    virtual bool createLoopingBuffer(const OutputFormat& format, uint32_t bytes) = 0;
    virtual bool playLooping() = 0;
    // Byte offset in the buffer of the frame being played now.
    virtual bool readPlayCursor(uint32_t& play) = 0;
    virtual bool lock(uint32_t offset, uint32_t bytes, BufferRegion& region) = 0;
    virtual void unlock(const BufferRegion& region) = 0;
    // Called on the streaming thread: the output skips what it holds but has not played yet,
    // where it can, so that the next block written is the next one heard.
    virtual void dropUnplayed() {}
    virtual void stop() = 0;
    // Gives everything back; create() may follow again.
    virtual void release() = 0;

    const std::string& failure() const { return failure_; }

  protected:
    bool fail(std::string why) {
        failure_ = std::move(why);
        return false;
    }

  private:
    std::string failure_;
};

}  // namespace lantern
