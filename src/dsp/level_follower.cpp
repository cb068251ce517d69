#include "dsp/level_follower.h"

#include <cmath>

namespace lantern {

float runLevelFollower(LevelFollower& state, const float* source, int count) {
    const double c = state.rmsBlend;
    double level = state.level;
    for (int i = 0; i < count; ++i) {
        double f = state.inputGain * std::fabs(static_cast<double>(source[i])) +
                   static_cast<double>(9.99999972e-10f);
        double g = f + c * f * (f - 1.0);
        double k = g > level ? state.attack : state.release;
        level += k * (g - level);
    }
    if (count > 0) state.level = static_cast<float>(level);
    double stored = state.level;
    return static_cast<float>(stored + (std::sqrt(stored) - stored) * c);
}

}  // namespace lantern
