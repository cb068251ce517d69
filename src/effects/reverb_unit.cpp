/*
 * A Freeverb-style stereo reverb. The constructor sets each side's comb lengths in the shared comb
 * lanes and splits one allocation into the rings of both sides' all-passes, with every right-side
 * length raised by the stereo spread. Each process call does four things in order: it reads the
 * parameters, writes feedback and damping into every comb lane, and scales the input. It then runs
 * all sixteen combs in one call, and each side's four all-passes in place. Last, it mixes the two
 * wet sides by width with the dry input. The static asserts keep the lengths within what the lane
 * and all-pass routines require.
 */
#include "effects/reverb_unit.h"

#include <algorithm>
#include <iterator>

#include "dsp/render_block.h"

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

// Counts the floats the constructor will hand out. The left side takes 556+441+341+225 = 1563. The
// right side takes 1563 + 4*23 = 1655. The total is 3218. This must stay in step with the
// constructor's walk, which advances by the same lengths in the same order.
size_t allpassBufferLength() {
    size_t total = 0;
    for (int side = 0; side < 2; ++side) {
        for (int32_t length : ReverbUnit::ALLPASS_LENGTHS)
            total += length + side * ReverbUnit::STEREO_SPREAD;
    }
    return total;
}

}  // namespace

static_assert(ReverbUnit::COMBS == ReverbCombLanes::PER_SIDE);
static_assert(*std::min_element(std::begin(ReverbUnit::COMB_LENGTHS),
                                std::end(ReverbUnit::COMB_LENGTHS)) > RENDER_BLOCK,
              "a comb must not read what the same block wrote");
// The longest comb is the right side's 1617 + 23 = 1640 frames. That is below the ring's 2048.
static_assert(*std::max_element(std::begin(ReverbUnit::COMB_LENGTHS),
                                std::end(ReverbUnit::COMB_LENGTHS)) +
                      ReverbUnit::STEREO_SPREAD <
                  static_cast<int32_t>(ReverbCombLanes::FRAMES),
              "every comb must fit in the shared ring");
static_assert(*std::min_element(std::begin(ReverbUnit::ALLPASS_LENGTHS),
                                std::end(ReverbUnit::ALLPASS_LENGTHS)) > RENDER_BLOCK,
              "an all-pass must not read what the same block wrote");

// Lane side*COMBS + i puts the left combs in lanes 0..7 and the right combs in 8..15, as the comb
// lanes expect. `next` steps through the single all-pass allocation side by side and all-pass by
// all-pass, so the rings are disjoint and end exactly at the buffer's end.
ReverbUnit::ReverbUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0), allpassBuffers_(allpassBufferLength()) {
    params.resizeParams(PARAM_COUNT);
    float* next = allpassBuffers_.data();
    for (int side = 0; side < 2; ++side) {
        const int32_t spread = side * STEREO_SPREAD;
        for (int i = 0; i < COMBS; ++i)
            combs_.length[side * COMBS + i] = COMB_LENGTHS[i] + spread;
        for (int i = 0; i < ALLPASSES; ++i) {
            ReverbAllpass& allpass = allpasses_[side][i];
            allpass.feedback = ALLPASS_FEEDBACK;
            allpass.buffer = next;
            allpass.length = ALLPASS_LENGTHS[i] + spread;
            allpass.position = 0;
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
    // Returning here skips the combs and all-passes entirely. Their rings and states keep whatever
    // they held until mix is nonzero again.
    if (mix == 0.0f) return 0;
    const float wet = WET_SCALE * mix;
    const float dry = DRY_SCALE * (1.0f - mix);
    const float width = params.getFloat(WIDTH);
    // Width sets the split between the two wet gains. Width 1 gives wet1 = wet and wet2 = 0. Width
    // 0 gives each wet/2, so both outputs carry the average of the two reverbs. Width -1 swaps the
    // sides. With mix 0.5, wet is 1.5 and dry is 1.0.
    const float wet1 = wet * (width + 1.0f) * 0.5f;
    const float wet2 = wet * (1.0f - width) * 0.5f;

    // Frozen, the combs circulate what they hold at unity feedback without damping, and no new
    // input enters.
    const bool frozen = params.getFloat(FREEZE) >= FREEZE_THRESHOLD;
    // Room size 0 gives feedback 0.7 and room size 1 gives 0.98.
    const float feedback = frozen ? 1.0f : ROOM_OFFSET + ROOM_SCALE * params.getFloat(ROOM_SIZE);
    const float damping = frozen ? 0.0f : DAMPING_SCALE * params.getFloat(DAMPING);
    const float gain = frozen ? 0.0f : INPUT_GAIN;
    // Every lane gets the same values each block. damping2 is 1 - damping, so each comb's low-pass
    // weights sum to 1.
    for (int k = 0; k < ReverbCombLanes::LANES; ++k) {
        combs_.feedback[k] = feedback;
        combs_.damping1[k] = damping;
        combs_.damping2[k] = 1.0f - damping;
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
    const float* combInputs[2] = {fed[0], fed[1]};
    float* combSums[2] = {reverb[0], reverb[1]};
    runReverbCombs(combs_, combInputs, combSums);
    for (int side = 0; side < 2; ++side)
        runReverbAllpasses(allpasses_[side], ALLPASSES, reverb[side]);
    // Both dry inputs of sample i are read before either output of sample i is written.
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float xL = inLeft[i], xR = inRight[i];
        const float left = reverb[0][i], right = reverb[1][i];
        outLeft[i] = wet1 * left + wet2 * right + dry * xL;
        outRight[i] = wet1 * right + wet2 * left + dry * xR;
    }
    return 2;
}

}  // namespace lantern
