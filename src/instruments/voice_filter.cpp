#include "instruments/voice_filter.h"

#include <algorithm>
#include <cmath>

#include "dsp/render_block.h"
#include "dsp/state_variable_lanes.h"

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

// The filter modes are the taps of the same number. A negative mode runs the filter and writes
// nothing: any tap will do, and its frames go unread.
static_assert(int{FILTER_LOW_PASS} == int{TAP_LOW} && int{FILTER_HIGH_PASS} == int{TAP_HIGH} &&
              int{FILTER_BAND_PASS} == int{TAP_BAND} && int{FILTER_NOTCH} == int{TAP_NOTCH});
StateVariableTap tapOf(int mode) {
    return mode < 0 ? TAP_LOW : static_cast<StateVariableTap>(mode);
}

// The filters' frames for one run: sample i of filter k at [i][k].
struct alignas(64) LaneFrames {
    float data[RENDER_BLOCK * StateVariableLanes::LANES];
};

void interleave(const float* const* inputs, int n, int offset, int count, float* frames) {
    for (int i = 0; i < count; ++i) {
        float* frame = frames + i * StateVariableLanes::LANES;
        for (int k = 0; k < n; ++k)
            frame[k] = inputs[k][offset + i];
    }
}

void deinterleave(const float* frames, int n, int offset, int count, float* const* outputs) {
    for (int i = 0; i < count; ++i) {
        const float* frame = frames + i * StateVariableLanes::LANES;
        for (int k = 0; k < n; ++k)
            outputs[k][offset + i] = frame[k];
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
    StateVariableLanes lanes;
    for (int k = 0; k < n; ++k) {
        const BlockCoefficients c = glideAndDesign(*filters[k]);
        lanes.f[k] = c.f;
        lanes.q[k] = c.q;
        lanes.gain[k] = c.g;
        lanes.low[k] = filters[k]->low;
        lanes.band[k] = filters[k]->band;
    }
    const StateVariableTap tap = tapOf(mode);
    // Lanes beyond the filters run on silence.
    LaneFrames frames{};
    for (int offset = 0; offset < count; offset += RENDER_BLOCK) {
        const int part = std::min(count - offset, RENDER_BLOCK);
        interleave(inputs, n, offset, part, frames.data);
        runStateVariableLanes(tap, lanes, n, frames.data, part);
        if (mode > 0) deinterleave(frames.data, n, offset, part, outputs);
    }
    for (int k = 0; k < n; ++k) {
        filters[k]->low = lanes.low[k];
        filters[k]->band = lanes.band[k];
    }
}

}  // namespace lantern
