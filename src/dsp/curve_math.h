#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/scalar_math.h"

namespace lantern {

// Logarithm and power for curves evaluated on every sample (the gain law of the dynamics). A
// call into the maths library costs more than the rest of such a loop; these are a few
// multiplications inline, within a few parts in 10^12 of the library's results, far below
// what a float sample can hold.

// log2 of a positive, finite, normal x.
inline double log2Curve(double x) {
    constexpr double LN2 = 0.69314718055994530942;
    constexpr double SQRT2 = 1.41421356237309504880;
    const auto bits = std::bit_cast<uint64_t>(x);
    int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    // The mantissa as a number in [1, 2), then moved to [sqrt(1/2), sqrt(2)) so that the series
    // below runs on |s| <= 0.172.
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > SQRT2) {
        m *= 0.5;
        ++exponent;
    }
    // ln m = 2 atanh s with s = (m - 1) / (m + 1); terms up to s^13 reach double precision.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    const double series =
        1.0 +
        s2 * (1.0 / 3 +
              s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11 + s2 * (1.0 / 13))))));
    return exponent + 2.0 * s * series / LN2;
}

// 1/k! for k = 0..11: the Taylor series of e^t to the term that reaches double precision for
// |t| <= ln(2)/2.
constexpr std::array<double, 12> EXP_SERIES = [] {
    std::array<double, 12> c{};
    double factorial = 1.0;
    for (int k = 0; k < 12; ++k) {
        if (k > 0) factorial *= k;
        c[k] = 1.0 / factorial;
    }
    return c;
}();

// 2^y. Outside the range of normal results (and for NaN) it takes the library's way.
inline double exp2Curve(double y) {
    constexpr double LN2 = 0.69314718055994530942;
    if (!(y > -1022.0 && y < 1023.0)) return std::exp2(y);
    // y = n + f with f in [-0.5, 0.5]; 2^n is built from its exponent bits.
    const double n = static_cast<double>(static_cast<int64_t>(y + 1024.5)) - 1024.0;
    const double t = (y - n) * LN2;
    double sum = EXP_SERIES[11];
    for (int k = 10; k >= 0; --k)
        sum = sum * t + EXP_SERIES[k];
    const auto scale =
        std::bit_cast<double>(static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52);
    return sum * scale;
}

// base^exponent with the edge cases of powF: exponent 0 gives 1 (also for base 0), base 0
// gives 0, a negative base NaN; bases that are not normal numbers take the library's way.
inline double powCurve(double base, double exponent) {
    constexpr double SMALLEST_NORMAL = std::numeric_limits<double>::min();
    constexpr double LARGEST = std::numeric_limits<double>::max();
    if (!(base >= SMALLEST_NORMAL && base <= LARGEST) || exponent == 0.0)
        return powF(base, exponent);
    return exp2Curve(exponent * log2Curve(base));
}

}  // namespace lantern
