#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace lantern {

// Nanoseconds of a monotonic clock, the time base of the load meters.
uint64_t monotonicNanos();

// The device's three load meters: 0 the share of a block's duration spent rendering it, 1 the
// same averaged over about a second of audio, 2 the real time that second took over its audio
// time (about 1 while the stream keeps pace). The streaming thread updates them, any thread reads.
class LoadMeters {
  public:
    static constexpr uint64_t TICKS_PER_SECOND = 1000000000;
    // The long-term meters are renewed once more than this many frames have been rendered.
    static constexpr uint32_t PERIOD_FRAMES = 44100;

    explicit LoadMeters(uint64_t now) : lastMeterTime_(now) {}

    // A render of `frames` frames ran from t0 to t1 (clock ticks).
    void update(uint64_t t0, uint64_t t1, int frames);
    float value(int index) const;

  private:
    std::array<std::atomic<float>, 3> meters_{};
    uint64_t lastMeterTime_;
    uint64_t renderTicks_ = 0;
    uint32_t renderFrames_ = 0;
};

}  // namespace lantern
