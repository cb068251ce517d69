#include "effects/reverb_unit.h"

#include <cfloat>
#include <cmath>

#include "dsp/render_block.h"
#include "effects/signal_guard.h"

namespace lantern {

namespace {

constexpr float INPUT_GAIN = 0.015f;
constexpr float WET_SCALE = 3.0f;
constexpr float DRY_SCALE = 2.0f;
constexpr float DAMPING_SCALE = 0.4f;
constexpr float ROOM_SCALE = 0.28f;
constexpr float ROOM_OFFSET = 0.7f;
constexpr float ALLPASS_FEEDBACK = 0.5f;
constexpr float FREEZE_THRESHOLD = 0.5f;

// Zero and denormal values (all exponent bits clear) become 0, so that the recirculating
// buffers never slow down on denormal arithmetic.
float flushDenormal(float x) {
    return std::fabs(x) < FLT_MIN ? 0.0f : x;
}

size_t totalBufferLength() {
    size_t total = 0;
    for (int side = 0; side < 2; ++side) {
        for (int32_t length : ReverbUnit::COMB_LENGTHS)
            total += length + side * ReverbUnit::STEREO_SPREAD;
        for (int32_t length : ReverbUnit::ALLPASS_LENGTHS)
            total += length + side * ReverbUnit::STEREO_SPREAD;
    }
    return total;
}

}  // namespace

float ReverbUnit::CombFilter::process(float input) {
    const float y = flushDenormal(buffer[position]);
    // Room sizes or dampings beyond their range make the comb grow; it is held at the ceiling.
    filterStore = flushDenormal(holdWithinCeiling(y * damping2 + filterStore * damping1));
    buffer[position] = holdWithinCeiling(filterStore * feedback + input);
    if (++position >= length) position = 0;
    return y;
}

float ReverbUnit::AllpassFilter::process(float input) {
    const float b = flushDenormal(buffer[position]);
    buffer[position] = b * feedback + input;
    if (++position >= length) position = 0;
    return b - input;
}

float ReverbUnit::Side::process(float input) {
    float sum = 0.0f;
    for (CombFilter& comb : combs)
        sum += comb.process(input);
    for (AllpassFilter& allpass : allpasses)
        sum = allpass.process(sum);
    return sum;
}

ReverbUnit::ReverbUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0), buffers_(totalBufferLength()) {
    params.resizeParams(PARAM_COUNT);
    float* next = buffers_.data();
    for (int side = 0; side < 2; ++side) {
        const int32_t spread = side * STEREO_SPREAD;
        for (int i = 0; i < COMBS; ++i) {
            CombFilter& comb = sides_[side].combs[i];
            comb.buffer = next;
            comb.length = COMB_LENGTHS[i] + spread;
            next += comb.length;
        }
        for (int i = 0; i < ALLPASSES; ++i) {
            AllpassFilter& allpass = sides_[side].allpasses[i];
            allpass.feedback = ALLPASS_FEEDBACK;
            allpass.buffer = next;
            allpass.length = ALLPASS_LENGTHS[i] + spread;
            next += allpass.length;
        }
    }
}

void ReverbUnit::handleEvent(uint32_t, int) {}

int ReverbUnit::inputChannels(int) {
    return 2;
}

int ReverbUnit::outputChannels() {
    return 2;
}

int ReverbUnit::process(float* const* inputs, float* const* outputs, int) {
    const float mix = params.getFloat(MIX);
    if (mix == 0.0f) return 0;
    const float wet = WET_SCALE * mix;
    const float dry = DRY_SCALE * (1.0f - mix);
    const float width = params.getFloat(WIDTH);
    const float wet1 = wet * (width + 1.0f) * 0.5f;
    const float wet2 = wet * (1.0f - width) * 0.5f;

    // Frozen, the combs circulate what they hold at unity feedback without damping, and no new
    // input enters.
    const bool frozen = params.getFloat(FREEZE) >= FREEZE_THRESHOLD;
    const float feedback = frozen ? 1.0f : ROOM_OFFSET + ROOM_SCALE * params.getFloat(ROOM_SIZE);
    const float damping = frozen ? 0.0f : DAMPING_SCALE * params.getFloat(DAMPING);
    const float gain = frozen ? 0.0f : INPUT_GAIN;
    for (Side& side : sides_) {
        for (CombFilter& comb : side.combs) {
            comb.feedback = feedback;
            comb.damping1 = damping;
            comb.damping2 = 1.0f - damping;
        }
    }

    const float* inLeft = inputs[0];
    const float* inRight = inputs[1];
    float* outLeft = outputs[0];
    float* outRight = outputs[1];
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float xL = inLeft[i], xR = inRight[i];
        const float left = sides_[0].process(gain * xL);
        const float right = sides_[1].process(gain * xR);
        outLeft[i] = wet1 * left + wet2 * right + dry * xL;
        outRight[i] = wet1 * right + wet2 * left + dry * xR;
    }
    return 2;
}

}  // namespace lantern
