#pragma once

#include <algorithm>

namespace lantern {

// Settings outside their useful range (feedback above 1, a filter coefficient that puts a pole
// outside the unit circle, a huge gain) make a recirculating effect grow without bound. Its
// state is held within this level instead, +120 dB above full scale: nothing that decays ever
// comes near it, and a runaway stays finite and recovers when the setting comes back.
constexpr float LOOP_CEILING = 1.0e6f;

inline float holdWithinCeiling(float x) {
    return std::min(LOOP_CEILING, std::max(-LOOP_CEILING, x));
}
inline double holdWithinCeiling(double x) {
    return std::min<double>(LOOP_CEILING, std::max<double>(-LOOP_CEILING, x));
}

// True when no sample of the block is infinite or NaN: x * 0 is 0 for every finite x and NaN
// otherwise, so one pass without branches tells.
inline bool isBlockFinite(const float* block, int count) {
    float probe = 0.0f;
    for (int i = 0; i < count; ++i)
        probe += block[i] * 0.0f;
    return probe == 0.0f;
}

}  // namespace lantern
