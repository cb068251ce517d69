#pragma once

#include <cstdint>

namespace lantern {

// Truncating float-to-integer conversion. Values whose truncation does not fit in 32 bits, and
// NaN, give INT32_MIN (0x80000000) - the processor's "integer indefinite" - without undefined
// behaviour.
int32_t truncToInt(double x);

// Scalar helpers, computed in double precision.
double expF(double x);
// base^exponent with exponent 0 -> 1 (also for base 0), base 0 -> 0, negative base -> NaN.
double powF(double base, double exponent);
double atanhF(double x);
// x - y * trunc(x / y)
double fmodF(double x, double y);

}  // namespace lantern
