#include "dsp/dc_blocker.h"

#include <numbers>

#include "dsp/render_block.h"

namespace lantern {

namespace {

// The pole moves in from 1 by the cutoff factor times 30 pi, as a float.
constexpr float THIRTY_PI = static_cast<float>(30.0 * std::numbers::pi);
static_assert(THIRTY_PI == 94.2477798f);

}  // namespace

void runDcBlocker(DcBlocker& state, const float* source, float* destination, int count,
                  float cutoffFactor, float gain) {
    const double r = 1.0 - static_cast<double>(cutoffFactor) * static_cast<double>(THIRTY_PI);
    const double g = r * gain;
    for (int i = 0; i < count; ++i) {
        state.inputPrev = state.input;
        state.input = static_cast<float>(source[i] * g);
        state.outputPrev = state.output;
        double y = (static_cast<double>(state.input) - state.inputPrev) + r * state.outputPrev;
        state.output = static_cast<float>(flushTiny(y));
        destination[i] = state.output;
    }
}

}  // namespace lantern
