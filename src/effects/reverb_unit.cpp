#include "effects/reverb_unit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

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

// How many samples, up to `count`, the filters can run before the first of them wraps.
template <typename Filter>
int samplesBeforeWrap(const Filter* filters, int n, int count) {
    for (int k = 0; k < n; ++k)
        count = std::min(count, filters[k].length - filters[k].position);
    return count;
}

template <typename Filter>
void advance(Filter* filters, int n, int samples) {
    for (int k = 0; k < n; ++k) {
        filters[k].position += samples;
        if (filters[k].position >= filters[k].length) filters[k].position = 0;
    }
}

// N combs run side by side over a stretch of samples that none of them wraps in: their
// low-pass states are independent, so their arithmetic overlaps in the processor. Their outputs
// are added to `sum` in the combs' order, so the sum rounds as it always has.
template <int N>
void runCombs(ReverbUnit::CombFilter* combs, const float* input, float* sum, int count) {
    while (count > 0) {
        const int run = samplesBeforeWrap(combs, N, count);
        float* lines[N];
        float stores[N];
        for (int k = 0; k < N; ++k) {
            lines[k] = combs[k].buffer + combs[k].position;
            stores[k] = combs[k].filterStore;
        }
        for (int i = 0; i < run; ++i) {
            float total = sum[i];
            for (int k = 0; k < N; ++k) {
                const ReverbUnit::CombFilter& c = combs[k];
                const float y = flushDenormal(lines[k][i]);
                // Room sizes or dampings beyond their range make the comb grow; it is held at
                // the ceiling.
                stores[k] =
                    flushDenormal(holdWithinCeiling(y * c.damping2 + stores[k] * c.damping1));
                lines[k][i] = holdWithinCeiling(stores[k] * c.feedback + input[i]);
                total += y;
            }
            sum[i] = total;
        }
        for (int k = 0; k < N; ++k)
            combs[k].filterStore = stores[k];
        advance(combs, N, run);
        input += run;
        sum += run;
        count -= run;
    }
}

// Every all-pass is longer than a block, so within a block it reads only what earlier blocks
// wrote: no sample waits on the one before, and the loop runs in vector lanes.
void runAllpass(ReverbUnit::AllpassFilter& allpass, float* signal, int count) {
    while (count > 0) {
        const int run = samplesBeforeWrap(&allpass, 1, count);
        float* __restrict line = allpass.buffer + allpass.position;
        float* __restrict x = signal;
        const float feedback = allpass.feedback;
        for (int i = 0; i < run; ++i) {
            const float b = flushDenormal(line[i]);
            line[i] = b * feedback + x[i];
            x[i] = b - x[i];
        }
        advance(&allpass, 1, run);
        signal += run;
        count -= run;
    }
}

}  // namespace

static_assert(ReverbUnit::COMBS % ReverbUnit::COMB_GROUP == 0);
static_assert(*std::min_element(std::begin(ReverbUnit::ALLPASS_LENGTHS),
                                std::end(ReverbUnit::ALLPASS_LENGTHS)) > RENDER_BLOCK,
              "an all-pass must not read what the same block wrote");

void ReverbUnit::Side::process(const float* input, float* output) {
    std::fill(output, output + RENDER_BLOCK, 0.0f);
    for (int k = 0; k < COMBS; k += COMB_GROUP)
        runCombs<COMB_GROUP>(combs + k, input, output, RENDER_BLOCK);
    for (AllpassFilter& allpass : allpasses)
        runAllpass(allpass, output, RENDER_BLOCK);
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
    float fed[2][RENDER_BLOCK], reverb[2][RENDER_BLOCK];
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        fed[0][i] = gain * inLeft[i];
        fed[1][i] = gain * inRight[i];
    }
    sides_[0].process(fed[0], reverb[0]);
    sides_[1].process(fed[1], reverb[1]);
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float xL = inLeft[i], xR = inRight[i];
        const float left = reverb[0][i], right = reverb[1][i];
        outLeft[i] = wet1 * left + wet2 * right + dry * xL;
        outRight[i] = wet1 * right + wet2 * left + dry * xR;
    }
    return 2;
}

}  // namespace lantern
