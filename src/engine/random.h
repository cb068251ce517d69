#pragma once

#include <cstdint>

namespace lantern {

// The engine's one random generator: a linear congruential step modulo 2^32. Its upper 16 bits
// are the drawn value.
inline uint32_t advanceSeed(uint32_t& seed) {
    seed = seed * 1685596003u - 2070711677u;
    return seed;
}

// A uniform value in 0..1 inclusive from one step of the generator.
inline float drawUnit(uint32_t& seed) {
    return static_cast<float>((advanceSeed(seed) >> 16) * static_cast<double>(1.52590219e-05f));
}

// A uniform value in -1..1 inclusive from one step of the generator.
inline float drawBipolar(uint32_t& seed) {
    return static_cast<float>(
        2.0 * (advanceSeed(seed) >> 16) * static_cast<double>(1.52590219e-05f) - 1.0);
}

}  // namespace lantern
