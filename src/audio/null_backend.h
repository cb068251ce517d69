#pragma once

#include <chrono>
#include <cstdint>

#include "audio/looping_buffer.h"
#include "audio/output_backend.h"

namespace lantern {

// An output without sound: a monotonic clock plays the looping buffer out in real time, so the
// device streams at the pace of a sound card on machines that have none.
class NullBackend : public LoopingBufferBackend {
  public:
    bool create() override { return true; }
    bool setExclusiveLevel(void*) override { return true; }
    bool createLoopingBuffer(const OutputFormat& format, uint32_t bytes) override;
    bool playLooping() override;
    bool readPlayCursor(uint32_t& play) override;
    void stop() override {}
    void release() override {}

  private:
    using Clock = std::chrono::steady_clock;

    OutputFormat format_;
    Clock::time_point started_;
    uint64_t clockFrames_ = 0;  // frames the clock has played out since playLooping
};

}  // namespace lantern
