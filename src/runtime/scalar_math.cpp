/*
 * Double-precision scalar helpers built on exp2, log2, log and trunc.
 */
#include "runtime/scalar_math.h"

#include <cmath>
#include <limits>

namespace lantern {

double expF(double x) {
    return std::exp2(x * 1.4426950408889634);
}

double powF(double base, double exponent) {
    if (exponent == 0.0) return 1.0;
    if (base == 0.0) return base * exponent;
    if (base < 0.0) return std::numeric_limits<double>::quiet_NaN();
    return std::exp2(exponent * std::log2(base));
}

double atanhF(double x) {
    return -0.5 * std::log((1.0 - x) / (1.0 + x));
}

// The result keeps the sign of x: fmodF(-7, 3) = -7 - 3 * trunc(-2.33) = -7 + 6 = -1.
double fmodF(double x, double y) {
    return x - y * std::trunc(x / y);
}

}  // namespace lantern
