#include "dsp/dc_blocker.h"

#include "dsp/render_block.h"

namespace lantern {

void runDcBlocker(DcBlocker& state, const float* source, float* destination, int count,
                  float cutoffFactor, float gain) {
    const double r = 1.0 - static_cast<double>(cutoffFactor) * static_cast<double>(94.2477798f);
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
