/*
 * Turns render timings into the three load meters. Each update stores the block meter at once and
 * adds the block's ticks and frames to the period. Once more than PERIOD_FRAMES have gone by, it
 * renews the two period meters and starts a new period from t1.
 */
#include "audio/load_meters.h"

#include <chrono>
#include <cmath>

namespace lantern {

namespace {

float clamp01(double x) {
    // Clamps without branches: 1.5 gives (1.5 - 0.5 + 1) / 2 = 1, -0.2 gives (0.2 - 1.2 + 1) / 2 =
    // 0, and values inside [0, 1] are unchanged.
    return static_cast<float>((std::fabs(x) - std::fabs(x - 1.0) + 1.0) / 2.0);
}

// Clock ticks over the audio time of `frames` frames.
double loadShare(uint64_t ticks, uint64_t frames) {
    // For example, 1024 frames (about 23.2 ms of audio) rendered in 5.8 ms give about 0.25.
    return 44100.0 * static_cast<double>(ticks) /
           (static_cast<double>(frames) * static_cast<double>(LoadMeters::TICKS_PER_SECOND));
}

}  // namespace

uint64_t monotonicNanos() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void LoadMeters::update(uint64_t t0, uint64_t t1, int frames) {
    const uint64_t spent = t1 - t0;
    renderTicks_ += spent;
    renderFrames_ += static_cast<uint32_t>(frames);
    meters_[0].store(clamp01(loadShare(spent, static_cast<uint64_t>(frames))),
                     std::memory_order_relaxed);
    if (renderFrames_ <= PERIOD_FRAMES) return;
    meters_[1].store(clamp01(loadShare(renderTicks_, renderFrames_)), std::memory_order_relaxed);
    // This uses wall time since the last renewal, which includes the time between renders, not
    // only the time rendering.
    meters_[2].store(clamp01(loadShare(t1 - lastMeterTime_, renderFrames_)),
                     std::memory_order_relaxed);
    renderTicks_ = 0;
    renderFrames_ = 0;
    lastMeterTime_ = t1;
}

float LoadMeters::value(int index) const {
    // An index outside 0..2 reads 0 instead of failing.
    if (index < 0 || index >= static_cast<int>(meters_.size())) return 0.0f;
    return meters_[index].load(std::memory_order_relaxed);
}

}  // namespace lantern
