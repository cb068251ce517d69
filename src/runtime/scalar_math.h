#pragma once

#include <cstdint>

namespace lantern {

// Truncating float-to-integer conversion. Values whose truncation does not fit in 32 bits, and
// NaN, give INT32_MIN (0x80000000) - the processor's "integer indefinite" - without undefined
// behaviour.
inline int32_t truncToInt(double x) {
    // The comparison is false for NaN as well as for values outside the 32-bit range.
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
    return INT32_MIN;
}

// Scalar helpers, computed in double precision.
double expF(double x);
// base^exponent with exponent 0 -> 1 (also for base 0), base 0 -> 0, negative base -> NaN.
double powF(double base, double exponent);
double atanhF(double x);
// x - y * trunc(x / y)
double fmodF(double x, double y);

}  // namespace lantern
