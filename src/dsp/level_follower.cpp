#include "dsp/level_follower.h"

#include <cmath>

namespace lantern {

namespace {

// Added to every rectified sample, so the level never reaches 0 and its square root stays
// defined; a float, widened.
constexpr float LEVEL_FLOOR = 1e-9f;
static_assert(LEVEL_FLOOR == 9.99999972e-10f);

}  // namespace

float runLevelFollower(LevelFollower& state, const float* source, int count) {
    const double c = state.rmsBlend;
    double level = state.level;
    for (int i = 0; i < count; ++i) {
        double f = state.inputGain * std::fabs(static_cast<double>(source[i])) +
                   static_cast<double>(LEVEL_FLOOR);
        double g = f + c * f * (f - 1.0);
        double k = g > level ? state.attack : state.release;
        level += k * (g - level);
    }
    if (count > 0) state.level = static_cast<float>(level);
    double stored = state.level;
    return static_cast<float>(stored + (std::sqrt(stored) - stored) * c);
}

}  // namespace lantern
