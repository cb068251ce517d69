/*
 * Runs four biquad stages per channel, in series or in parallel, then crossfades the result with
 * the dry input. Each block, process() saves a dry copy when the mix needs one, redesigns only the
 * stages whose settings changed, gathers the switched-on stages for one or both channels, and runs
 * them. It then mixes and restarts any channel whose output overflowed.
 */
#include "effects/equalizer_unit.h"

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

// activeStages can place all STAGES stages into one BiquadChannels, so that count must fit its
// section table.
static_assert(EqualizerUnit::STAGES <= MAX_BIQUAD_SECTIONS);

EqualizerUnit::EqualizerUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(PARAM_COUNT);
}

int EqualizerUnit::inputChannels(int offered) {
    // Any count other than 2, such as 0 or 3, is treated as mono.
    channels_ = offered == 2 ? 2 : 1;
    return channels_;
}

int EqualizerUnit::outputChannels() {
    return channels_;
}

void EqualizerUnit::designStages(int channel) {
    // The rate is truncated to whole hertz before the design, so 44100.7 designs as 44100.
    const float rate = static_cast<float>(truncToInt(context->sampleRate));
    for (int i = 0; i < STAGES; ++i) {
        const StageSettings wanted{params.getInt(STAGE_TYPE + i),
                                   params.getInt(STAGE_FREQUENCY + i), params.getInt(STAGE_Q + i),
                                   params.getInt(STAGE_GAIN + i)};
        // The INT32_MIN default type makes the first block design every stage.
        if (wanted == designed_[channel][i]) continue;
        designed_[channel][i] = wanted;
        // Q and gain arrive in hundredths: a Q of 70 designs 0.7, and a gain of 600 designs 6.
        stages_[channel][i].design(wanted.type, static_cast<float>(wanted.frequency),
                                   static_cast<float>(wanted.q * 0.01),
                                   static_cast<float>(wanted.gain * 0.01), rate);
    }
}

BiquadChannels EqualizerUnit::activeStages(int firstChannel, int channels) {
    BiquadChannels active;
    active.channels = channels;
    for (int i = 0; i < STAGES; ++i) {
        // Only the first channel's type is checked.
        if (stages_[firstChannel][i].type < 1) continue;
        for (int c = 0; c < channels; ++c)
            active.section[c][active.stages] = &stages_[firstChannel + c][i];
        ++active.stages;
    }
    return active;
}

void EqualizerUnit::keepDry(float* const* inputs, float* const* outputs, int channels,
                            bool parallel, float mix, const float** dry) {
    for (int c = 0; c < channels; ++c) {
        dry[c] = inputs[c];
        // In parallel the outputs are filled before the stages read the dry signal, so in-place
        // buffers need a copy. Any mix other than 1 reads the dry signal after the stages have
        // run.
        if ((parallel && outputs[c] == inputs[c]) || mix != 1.0f) {
            float* copy = acquireScratchBlock(RENDER_BLOCK, true);
            blockCopy(inputs[c], copy, RENDER_BLOCK);
            dry[c] = copy;
        }
    }
}

void EqualizerUnit::dropRunaway(int channel, float* output) {
    if (isBlockFinite(output, RENDER_BLOCK)) return;
    for (BiquadStage& stage : stages_[channel])
        stage.clearState();
    blockFill(output, RENDER_BLOCK, TINY);
}

int EqualizerUnit::process(float* const* inputs, float* const* outputs, int channel) {
    const float mix = params.getFloat(MIX);
    if (mix == 0.0f) return 0;
    const bool parallel = params.getInt(TOPOLOGY) != 0;
    // A stereo signal comes with both channels; a mono one names its channel index.
    const int channels = channels_;
    const int firstChannel = channels == 2 ? 0 : channel;

    const float* dry[2] = {};
    keepDry(inputs, outputs, channels, parallel, mix, dry);
    for (int c = 0; c < channels; ++c)
        designStages(firstChannel + c);
    const BiquadChannels active = activeStages(firstChannel, channels);
    if (parallel) {
        for (int c = 0; c < channels; ++c)
            blockFill(outputs[c], RENDER_BLOCK, TINY);
        runBiquadsAdded(active, dry, outputs, RENDER_BLOCK);
    } else if (active.stages == 0) {
        for (int c = 0; c < channels; ++c)
            blockCopy(inputs[c], outputs[c], RENDER_BLOCK);
        return 1;
    } else {
        runBiquadsInSeries(active, inputs, outputs, RENDER_BLOCK);
    }
    for (int c = 0; c < channels; ++c) {
        // For example, a mix of 0.25 passes 0.75 as the crossfade weight.
        if (mix != 1.0f) blockCrossfade(dry[c], outputs[c], RENDER_BLOCK, 1.0f - mix);
        dropRunaway(firstChannel + c, outputs[c]);
    }
    return 1;
}

}  // namespace lantern
