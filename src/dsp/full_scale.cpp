#include "dsp/full_scale.h"

#include <cmath>

namespace lantern {

int64_t clipToFullScale(float* samples, int64_t count) {
    int64_t changed = 0;
    for (int64_t i = 0; i < count; ++i) {
        const float x = samples[i];
        if (x >= -1.0f && x <= 1.0f) continue;
        // NaN fails both comparisons above and lands here too.
        samples[i] = std::isnan(x) ? 0.0f : std::copysign(1.0f, x);
        ++changed;
    }
    return changed;
}

}  // namespace lantern
