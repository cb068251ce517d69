#include "effects/equalizer_unit.h"

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

static_assert(EqualizerUnit::STAGES <= MAX_BIQUAD_GROUP);

EqualizerUnit::EqualizerUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(PARAM_COUNT);
}

int EqualizerUnit::inputChannels(int) {
    return 1;
}

int EqualizerUnit::outputChannels() {
    return 1;
}

void EqualizerUnit::designStages(BiquadStage* stages, StageSettings* designed) {
    const float rate = static_cast<float>(truncToInt(context->sampleRate));
    for (int i = 0; i < STAGES; ++i) {
        const StageSettings wanted{params.getInt(STAGE_TYPE + i),
                                   params.getInt(STAGE_FREQUENCY + i), params.getInt(STAGE_Q + i),
                                   params.getInt(STAGE_GAIN + i)};
        if (wanted == designed[i]) continue;
        designed[i] = wanted;
        stages[i].design(wanted.type, static_cast<float>(wanted.frequency),
                         static_cast<float>(wanted.q * 0.01),
                         static_cast<float>(wanted.gain * 0.01), rate);
    }
}

int EqualizerUnit::activeStages(BiquadStage* stages, BiquadStage** active) {
    int n = 0;
    for (int i = 0; i < STAGES; ++i) {
        if (stages[i].type >= 1) active[n++] = &stages[i];
    }
    return n;
}

bool EqualizerUnit::runSerial(BiquadStage* stages, const float* input, float* output) {
    BiquadStage* active[STAGES];
    const int n = activeStages(stages, active);
    runBiquadCascade(active, n, input, output, RENDER_BLOCK);
    return n > 0;
}

void EqualizerUnit::runParallel(BiquadStage* stages, const float* dry, float* output) {
    BiquadStage* active[STAGES];
    const int n = activeStages(stages, active);
    blockFill(output, RENDER_BLOCK, TINY);
    runBiquadsAdded(active, n, dry, output, RENDER_BLOCK);
}

int EqualizerUnit::process(float* const* inputs, float* const* outputs, int channel) {
    const float mix = params.getFloat(MIX);
    if (mix == 0.0f) return 0;
    const bool parallel = params.getInt(TOPOLOGY) != 0;
    const float* input = inputs[0];
    float* output = outputs[0];

    // The dry signal needs a copy of its own when the stages would overwrite it before the mix
    // reads it.
    const float* dry = input;
    if ((parallel && output == input) || mix != 1.0f) {
        float* copy = acquireScratchBlock(RENDER_BLOCK, true);
        blockCopy(input, copy, RENDER_BLOCK);
        dry = copy;
    }

    BiquadStage* stages = stages_[channel];
    designStages(stages, designed_[channel]);
    if (parallel) {
        runParallel(stages, dry, output);
    } else if (!runSerial(stages, input, output)) {
        blockCopy(input, output, RENDER_BLOCK);
        return 1;
    }
    if (mix != 1.0f) blockCrossfade(dry, output, RENDER_BLOCK, 1.0f - mix);

    // Out-of-range settings (resonances stacked on huge gains) can overflow single precision;
    // such a block is dropped and the stages start afresh rather than feed infinities on.
    if (!isBlockFinite(output, RENDER_BLOCK)) {
        for (int i = 0; i < STAGES; ++i)
            stages[i].clearState();
        blockFill(output, RENDER_BLOCK, TINY);
    }
    return 1;
}

}  // namespace lantern
