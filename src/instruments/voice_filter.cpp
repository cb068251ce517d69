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

// The filter loop, one instance per output mode (-1: write nothing).
template <int MODE>
void runStates(VoiceFilter& filter, const float* input, float* output, int count, float f, float q,
               float g) {
    float low = filter.low;
    float band = filter.band;
    for (int i = 0; i < count; ++i) {
        const float x = input[i];
        float high = 0.0f;
        for (int pass = 0; pass < 2; ++pass)
            high = stateVariableStep(low, band, f, q, x);
        if constexpr (MODE == FILTER_LOW_PASS) output[i] = g * low;
        if constexpr (MODE == FILTER_HIGH_PASS) output[i] = g * high;
        if constexpr (MODE == FILTER_BAND_PASS) output[i] = g * band;
        if constexpr (MODE == FILTER_NOTCH) output[i] = g * (low + high);
    }
    filter.low = low;
    filter.band = band;
}

}  // namespace

bool VoiceFilter::clearNonFiniteState() {
    if (std::isfinite(low) && std::isfinite(band)) return false;
    low = 0.0f;
    band = 0.0f;
    return true;
}

void VoiceFilter::run(int mode, const float* input, float* output, int count) {
    if (mode > FILTER_NOTCH) return;
    if (mode == FILTER_GAIN_ONLY) {
        if (input == output && gain == 1.0f) return;
        for (int i = 0; i < count; ++i)
            output[i] = input[i] * gain;
        return;
    }

    glideHalfway(smoothedCutoff, clamp(cutoffTarget, 0.001f, 1.0f));
    glideHalfway(smoothedResonance, clamp(resonanceTarget, 0.001f, 1.0f));
    glideHalfway(smoothedThird, clamp(2.0f * thirdTarget, 0.0f, 2.0f));

    const float f = 2.0f * std::sin(QUARTER_PI * smoothedCutoff);
    // Beyond this damping limit the two-step loop would become unstable.
    const float limit = std::min(2.0f / f - f * 0.5f, 2.0f);
    const float q = std::min(2.0f - 2.0f * std::sqrt(std::sqrt(smoothedResonance)), limit);
    const float g = (1.0f - resonanceCompensation * smoothedResonance + NUDGE) * gain;

    switch (mode) {
        case FILTER_LOW_PASS:
            runStates<FILTER_LOW_PASS>(*this, input, output, count, f, q, g);
            break;
        case FILTER_HIGH_PASS:
            runStates<FILTER_HIGH_PASS>(*this, input, output, count, f, q, g);
            break;
        case FILTER_BAND_PASS:
            runStates<FILTER_BAND_PASS>(*this, input, output, count, f, q, g);
            break;
        case FILTER_NOTCH:
            runStates<FILTER_NOTCH>(*this, input, output, count, f, q, g);
            break;
        default:
            runStates<-1>(*this, input, output, count, f, q, g);
            break;
    }
}

}  // namespace lantern
