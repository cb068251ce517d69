#pragma once

#include <atomic>
#include <cstdint>

#include "audio/output_backend.h"
#include "runtime/memory.h"

namespace lantern {

// The part or two parts of a looping buffer of `size` bytes at `base` that hold `bytes` bytes
// from `offset` on.
BufferRegion loopingRegion(uint8_t* base, uint32_t size, uint32_t offset, uint32_t bytes);

// The looping buffer of the backends that play it out themselves (the SDL callback, the JACK
// process callback, the null clock). The device writes behind the play cursor; the player side
// reads in front of it. Both sides count bytes since the buffer was made, so "played" and "written"
// never wrap. The buffer starts empty, with its cursor showing room everywhere: the first block the
// device writes is the next thing heard, instead of queueing behind a whole loop of silence.
//
// The player side never plays what has not been written yet: where a real-time output would
// otherwise repeat the old contents of the loop, it waits or plays silence and keeps its place,
// so the stream never skips or repeats a block.
class LoopingBuffer {
  public:
    void allocate(uint32_t bytes);
    uint32_t size() const { return size_; }

    // Device side.
    uint32_t playCursor() const;
    BufferRegion lock(uint32_t offset, uint32_t bytes);
    void commit(const BufferRegion& region);
    // The player side skips everything written so far that it has not played yet.
    void dropUnplayed();

    // Player side. Copies up to `bytes` written bytes to `out` and marks them played; returns
    // how many.
    uint32_t play(uint8_t* out, uint32_t bytes);
    // Marks up to `bytes` written bytes as played without reading them; returns how many.
    uint32_t skip(uint32_t bytes);

  private:
    uint32_t playable(uint32_t wanted);

    AlignedArray<uint8_t> data_;
    uint32_t size_ = 0;
    std::atomic<uint64_t> played_{0};
    std::atomic<uint64_t> written_{0};
    // What the device asked to be skipped: everything before this count of written bytes.
    std::atomic<uint64_t> dropBefore_{0};
};

// A backend that plays a looping buffer of its own out: the device's writes go straight into it.
class LoopingBufferBackend : public OutputBackend {
  public:
    bool lock(uint32_t offset, uint32_t bytes, BufferRegion& region) override {
        region = buffer_.lock(offset, bytes);
        return true;
    }
    void unlock(const BufferRegion& region) override { buffer_.commit(region); }
    void dropUnplayed() override { buffer_.dropUnplayed(); }

  protected:
    LoopingBuffer buffer_;
};

}  // namespace lantern
