/*
 * Computes constant-power side gains and adds a signal into a stereo pair with them.
 */
#include "mixer/pan_law.h"

#include <cmath>

#include "dsp/block_ops.h"
#include "dsp/render_block.h"

namespace lantern {

PanGains panGains(float level, float panParameter) {
    // Pan parameter 2.5 gives p = 0.25, so left = level * 0.5 and right ≈ level * 0.866.
    const float p = panParameter * 0.1f;
    return {level * std::sqrt(0.5f - p), level * std::sqrt(0.5f + p)};
}

void addPanned(const float* const* signal, int channels, PanGains gains, float* const* outputs) {
    const float sideGains[2] = {flushTiny(gains.left), flushTiny(gains.right)};
    for (int side = 0; side < 2; ++side) {
        if (sideGains[side] > 0.0f) {
            // A mono signal feeds both sides from its only block.
            blockAddScaled(signal[channels == 2 ? side : 0], outputs[side], RENDER_BLOCK,
                           sideGains[side]);
        }
    }
}

}  // namespace lantern
