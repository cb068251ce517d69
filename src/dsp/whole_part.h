#pragma once

#include <cmath>
#include <cstdint>

namespace lantern {

// floor() for the per-sample loops. The program is built for baseline x86-64, which has no
// rounding instruction, so std::floor there is a call into the math library on every sample.
// Gives exactly what std::floor gives, except +0 for -0.
inline double floorInline(double x) {
    // From 2^52 on every double is whole; NaN and infinities also come back as they are.
    if (!(std::fabs(x) < 0x1p52)) return x;
    const double truncated = static_cast<double>(static_cast<int64_t>(x));
    return truncated > x ? truncated - 1.0 : truncated;
}

// The low 32 bits of a whole number held in a double, for indexes that a power-of-two mask
// wraps afterwards: -1 becomes 0xFFFFFFFF, which the mask turns into the last slot. Values
// beyond 2^62, and NaN, give 0.
inline uint32_t wrappingIndex(double whole) {
    if (!(std::fabs(whole) < 0x1p62)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

}  // namespace lantern
