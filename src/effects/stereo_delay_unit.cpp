/*
 * A tempo-synced stereo feedback delay. The constructor sizes both delay lines from the sample
 * rate. Each process call first recomputes the taps from tempo and the time parameters. It then
 * seeds a local feedback filter per side from the saved states. Per sample, it reads the taps,
 * filters and scales the feedback, cross-mixes the sides, clamps, writes the result back into the
 * lines and forms the outputs. After the block the filter states are stored back, so they carry
 * from block to block.
 */
#include "effects/stereo_delay_unit.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

// 60 / 1024: seconds per 1/1024 beat at one beat per minute.
constexpr double SECONDS_PER_STEP_AT_ONE_BPM = 0.05859375;

// At 48000 Hz this is bit_ceil(240000) = 262144 samples. A rate that truncates below 1 counts as
// 1, giving bit_ceil(5) = 8.
uint32_t lineLengthFor(float sampleRate) {
    const uint32_t rate = static_cast<uint32_t>(std::max(truncToInt(sampleRate), 1));
    return std::bit_ceil(rate * StereoDelayUnit::LINE_SECONDS);
}

// One side's feedback path: a one-pole low-pass, then a shelf y = (1 - k)x - k*y[n-1] with
// unity gain at half the sample rate. Unstable coefficients are held at the ceiling.
struct FeedbackFilter {
    float lowPass, shelf;  // coefficients
    float lowPassState, shelfState;

    // A low-pass coefficient of 1 copies the tap straight into the state. The shelf's gain at DC
    // is (1-k)/(1+k), so k = 0.5 gives one third.
    float operator()(float tap) {
        lowPassState = holdWithinCeiling(lowPassState + lowPass * (tap - lowPassState));
        shelfState = holdWithinCeiling(lowPassState - shelf * (shelfState + lowPassState));
        return shelfState;
    }
};

}  // namespace

StereoDelayUnit::StereoDelayUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0),
      left_(lineLengthFor(context.sampleRate)),
      right_(lineLengthFor(context.sampleRate)) {
    params.resizeParams(PARAM_COUNT);
}

int StereoDelayUnit::inputChannels(int) {
    return 2;
}

int StereoDelayUnit::outputChannels() {
    return 2;
}

// samplesPerStep is rate * 60/1024 / tempo. At 48000 Hz and 120 BPM that is 23.4375, so a time of
// 1024 (one beat) is 24000 samples, or half a second. The negated comparison also rejects a NaN
// tempo.
void StereoDelayUnit::updateTaps() {
    const double tempo = context->tempo;
    const double samplesPerStep =
        truncToInt(context->sampleRate) * SECONDS_PER_STEP_AT_ONE_BPM / tempo;
    // Without a usable tempo the taps stay where they were.
    if (!(tempo > 0.0) || !std::isfinite(samplesPerStep)) return;
    tapLeft_ = left_.tapFor(params.getInt(TIME_LEFT) * samplesPerStep);
    tapRight_ = right_.tapFor(params.getInt(TIME_RIGHT) * samplesPerStep);
}

int StereoDelayUnit::process(float* const* inputs, float* const* outputs, int) {
    const float mix = params.getFloat(MIX);
    if (mix == 0.0f) return 0;
    // The taps follow the tempo only while the unit is active, since this sits after the early
    // return.
    updateTaps();
    const float feedbackLeft = params.getFloat(FEEDBACK_LEFT);
    const float feedbackRight = params.getFloat(FEEDBACK_RIGHT);
    const float cross = params.getFloat(CROSS_MIX);
    const float tapLevel = params.getFloat(TAP_LEVEL);
    // The filters are local copies seeded from the member states, and the loop's final states are
    // written back after it.
    FeedbackFilter filterLeft{params.getFloat(LOW_PASS_LEFT), params.getFloat(SHELF_LEFT),
                              lowPassLeft_, shelfLeft_};
    FeedbackFilter filterRight{params.getFloat(LOW_PASS_RIGHT), params.getFloat(SHELF_RIGHT),
                               lowPassRight_, shelfRight_};

    const float* inLeft = inputs[0];
    const float* inRight = inputs[1];
    float* outLeft = outputs[0];
    float* outRight = outputs[1];
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        // A mono chain passes one block as both inputs, so both are read before any output.
        const float xL = inLeft[i], xR = inRight[i];
        const float tapL = left_.read(tapLeft_);
        const float tapR = right_.read(tapRight_);
        const float a = xL + feedbackLeft * filterLeft(tapL);
        const float b = xR + feedbackRight * filterRight(tapR);
        // With cross 1, toLeft becomes b and toRight becomes a, a full swap. With 0.5 each side
        // gets the average of the two.
        const float c = cross * (b - a);
        const float toLeft = holdWithinCeiling(a + c);
        const float toRight = holdWithinCeiling(b - c);
        left_.write(toLeft);
        right_.write(toRight);
        // The dry input always passes at unity. toLeft already contains xL, so subtracting xL
        // leaves the wet part that mix scales.
        outLeft[i] = xL + mix * ((toLeft - xL) + tapLevel * tapL);
        outRight[i] = xR + mix * ((toRight - xR) + tapLevel * tapR);
    }
    lowPassLeft_ = filterLeft.lowPassState;
    shelfLeft_ = filterLeft.shelfState;
    lowPassRight_ = filterRight.lowPassState;
    shelfRight_ = filterRight.shelfState;
    return 2;
}

}  // namespace lantern
