#pragma once

#include <cstdint>

namespace lantern {

// The engine's one random generator: a linear congruential step modulo 2^32. Its upper 16 bits
// are the drawn value, 0..65535.
inline uint32_t advanceSeed(uint32_t& seed) {
    seed = seed * 1685596003u - 2070711677u;
    return seed;
}

inline uint32_t drawWord(uint32_t& seed) {
    return advanceSeed(seed) >> 16;
}

// 1/65535 as a float, the step between drawn values scaled to 0..1; the arithmetic around it is
// done in double.
constexpr double DRAW_SCALE = static_cast<double>(1.0f / 65535.0f);
static_assert(static_cast<float>(DRAW_SCALE) == 1.52590219e-05f);

// A uniform value in 0..1 inclusive from one step of the generator.
inline double drawUnitWide(uint32_t& seed) {
    return drawWord(seed) * DRAW_SCALE;
}
inline float drawUnit(uint32_t& seed) {
    return static_cast<float>(drawUnitWide(seed));
}

// A uniform value in -1..1 inclusive from one step of the generator.
inline double drawBipolarWide(uint32_t& seed) {
    return 2.0 * drawWord(seed) * DRAW_SCALE - 1.0;
}
inline float drawBipolar(uint32_t& seed) {
    return static_cast<float>(drawBipolarWide(seed));
}

}  // namespace lantern
