#include "instruments/voice_filter.h"

#include <algorithm>
#include <cmath>

#include "dsp/state_variable.h"

namespace lantern {

namespace {

constexpr float QUARTER_PI = 0.78539819f;
constexpr float NUDGE = 1e-15f;  // keeps the smoothed values off exact zero

float clamp(float x, float lo, float hi) {
    return (std::fabs(x - lo) - std::fabs(x - hi) + lo + hi) * 0.5f;
}

void glideHalfway(float& smoothed, float target) {
    smoothed += 0.5f * (target - smoothed) + NUDGE;
}

// A filter's coefficients for one block, after its smoothed settings glided on.
struct BlockCoefficients {
    float f, q, g;
};

BlockCoefficients glideAndDesign(VoiceFilter& filter) {
    glideHalfway(filter.smoothedCutoff, clamp(filter.cutoffTarget, 0.001f, 1.0f));
    glideHalfway(filter.smoothedResonance, clamp(filter.resonanceTarget, 0.001f, 1.0f));
    glideHalfway(filter.smoothedThird, clamp(2.0f * filter.thirdTarget, 0.0f, 2.0f));

    const float f = 2.0f * std::sin(QUARTER_PI * filter.smoothedCutoff);
    // Beyond this damping limit the two-step loop would become unstable.
    const float limit = std::min(2.0f / f - f * 0.5f, 2.0f);
    const float q = std::min(2.0f - 2.0f * std::sqrt(std::sqrt(filter.smoothedResonance)), limit);
    const float g =
        (1.0f - filter.resonanceCompensation * filter.smoothedResonance + NUDGE) * filter.gain;
    return {f, q, g};
}

// The filter loop, one instance per output mode (-1: write nothing) and number of filters. The
// filters of one loop are independent, so their sample-by-sample chains overlap.
template <int MODE, int N>
void runStates(VoiceFilter* const* filters, const BlockCoefficients* c, const float* const* inputs,
               float* const* outputs, int count) {
    float low[N], band[N];
    for (int k = 0; k < N; ++k) {
        low[k] = filters[k]->low;
        band[k] = filters[k]->band;
    }
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < N; ++k) {
            const float x = inputs[k][i];
            float high = 0.0f;
            for (int pass = 0; pass < 2; ++pass)
                high = stateVariableStep(low[k], band[k], c[k].f, c[k].q, x);
            if constexpr (MODE == FILTER_LOW_PASS) outputs[k][i] = c[k].g * low[k];
            if constexpr (MODE == FILTER_HIGH_PASS) outputs[k][i] = c[k].g * high;
            if constexpr (MODE == FILTER_BAND_PASS) outputs[k][i] = c[k].g * band[k];
            if constexpr (MODE == FILTER_NOTCH) outputs[k][i] = c[k].g * (low[k] + high);
        }
    }
    for (int k = 0; k < N; ++k) {
        filters[k]->low = low[k];
        filters[k]->band = band[k];
    }
}

template <int N>
void runMode(int mode, VoiceFilter* const* filters, const BlockCoefficients* c,
             const float* const* inputs, float* const* outputs, int count) {
    switch (mode) {
        case FILTER_LOW_PASS:
            return runStates<FILTER_LOW_PASS, N>(filters, c, inputs, outputs, count);
        case FILTER_HIGH_PASS:
            return runStates<FILTER_HIGH_PASS, N>(filters, c, inputs, outputs, count);
        case FILTER_BAND_PASS:
            return runStates<FILTER_BAND_PASS, N>(filters, c, inputs, outputs, count);
        case FILTER_NOTCH:
            return runStates<FILTER_NOTCH, N>(filters, c, inputs, outputs, count);
        default:
            return runStates<-1, N>(filters, c, inputs, outputs, count);
    }
}

}  // namespace

bool VoiceFilter::clearNonFiniteState() {
    if (std::isfinite(low) && std::isfinite(band)) return false;
    low = 0.0f;
    band = 0.0f;
    return true;
}

void VoiceFilter::run(int mode, const float* input, float* output, int count) {
    VoiceFilter* self = this;
    runTogether(mode, &self, &input, &output, 1, count);
}

void VoiceFilter::runTogether(int mode, VoiceFilter* const* filters, const float* const* inputs,
                              float* const* outputs, int n, int count) {
    if (mode > FILTER_NOTCH || n < 1 || n > MAX_TOGETHER) return;
    if (mode == FILTER_GAIN_ONLY) {
        for (int k = 0; k < n; ++k) {
            const float gain = filters[k]->gain;
            if (inputs[k] == outputs[k] && gain == 1.0f) continue;
            for (int i = 0; i < count; ++i)
                outputs[k][i] = inputs[k][i] * gain;
        }
        return;
    }
    BlockCoefficients c[MAX_TOGETHER];
    for (int k = 0; k < n; ++k)
        c[k] = glideAndDesign(*filters[k]);
    if (n == 1) {
        runMode<1>(mode, filters, c, inputs, outputs, count);
    } else {
        runMode<2>(mode, filters, c, inputs, outputs, count);
    }
}

}  // namespace lantern
