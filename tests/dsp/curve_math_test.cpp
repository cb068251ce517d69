#include "dsp/curve_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/scalar_math.h"

namespace lantern {
namespace {

// The inline curves stand in for the library's on every sample, so they must agree with it to
// well below a float's resolution over the whole range a gain law can reach.
TEST(CurveMath, LogarithmAndPowerFollowTheLibraryAcrossTheRange) {
    double worstLog = 0.0, worstExp = 0.0;
    for (double x = 1e-300; x < 1e300; x *= 1.0137) {
        worstLog = std::max(worstLog, std::fabs(log2Curve(x) - std::log2(x)));
    }
    for (double y = -1021.9; y < 1022.9; y += 0.0173) {
        worstExp = std::max(worstExp, std::fabs(exp2Curve(y) / std::exp2(y) - 1.0));
    }
    EXPECT_LT(worstLog, 1e-12);
    EXPECT_LT(worstExp, 1e-13);

    for (double base : {1e-9, 0.003, 0.5, 1.0, 1.7, 250.0}) {
        for (double exponent : {-3.0, -0.75, 0.2, 1.0, 4.5}) {
            EXPECT_NEAR(powCurve(base, exponent) / std::pow(base, exponent), 1.0, 1e-12)
                << base << " ^ " << exponent;
        }
    }
}

TEST(CurveMath, PowerKeepsTheEdgeCasesOfTheScalarHelper) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    constexpr double DENORMAL = std::numeric_limits<double>::denorm_min();
    const struct {
        double base, exponent;
    } cases[] = {{0.0, 0.0}, {0.0, 2.0},  {0.0, -0.5},     {-1.0, 0.5},   {5.0, 0.0},
                 {INF, 0.5}, {INF, -0.5}, {DENORMAL, 0.5}, {2.0, 3000.0}, {2.0, -3000.0}};
    for (const auto& c : cases) {
        const double expected = powF(c.base, c.exponent);
        const double got = powCurve(c.base, c.exponent);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.base << " ^ " << c.exponent;
        } else {
            EXPECT_DOUBLE_EQ(got, expected) << c.base << " ^ " << c.exponent;
        }
    }
    EXPECT_TRUE(std::isnan(powCurve(std::nan(""), 0.5)));
}

}  // namespace
}  // namespace lantern
