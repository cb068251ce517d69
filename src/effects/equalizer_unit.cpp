#include "effects/equalizer_unit.h"

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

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

void EqualizerUnit::designStages(BiquadStage* stages) {
    const float rate = static_cast<float>(truncToInt(context->sampleRate));
    for (int i = 0; i < STAGES; ++i) {
        stages[i].design(params.getInt(STAGE_TYPE + i),
                         static_cast<float>(params.getInt(STAGE_FREQUENCY + i)),
                         static_cast<float>(params.getInt(STAGE_Q + i) * 0.01),
                         static_cast<float>(params.getInt(STAGE_GAIN + i) * 0.01), rate);
    }
}

bool EqualizerUnit::runSerial(BiquadStage* stages, const float* input, float* output) {
    bool ran = false;
    for (int i = 0; i < STAGES; ++i) {
        if (stages[i].type < 1) continue;
        stages[i].run(ran ? output : input, output, RENDER_BLOCK, true);
        ran = true;
    }
    return ran;
}

void EqualizerUnit::runParallel(BiquadStage* stages, const float* dry, float* output) {
    blockFill(output, RENDER_BLOCK, TINY);
    for (int i = 0; i < STAGES; ++i) {
        if (stages[i].type >= 1) stages[i].run(dry, output, RENDER_BLOCK, false);
    }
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
    designStages(stages);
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
