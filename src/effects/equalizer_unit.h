#pragma once

#include <cstdint>

#include "effects/biquad_stage.h"
#include "engine/unit.h"

namespace lantern {

// Four biquad stages in series or in parallel with a dry/wet mix (type 29). A mono effect: a
// stereo chain runs it once per channel, and each channel index keeps its own stages.
class EqualizerUnit : public ProcessingUnit {
  public:
    static constexpr int STAGES = 4;

    enum Param {
        MIX = 0,              // 0 switches the unit off
        TOPOLOGY = 1,         // 0 serial, anything else parallel
        STAGE_TYPE = 4,       // 4..7: stage 1..4, below 1 = off
        STAGE_FREQUENCY = 8,  // 8..11: hertz
        STAGE_GAIN = 12,      // 12..15: hundredths of a decibel
        STAGE_Q = 16,         // 16..19: hundredths
        PARAM_COUNT = 20,
    };

    EqualizerUnit(EngineContext& context, Unit* parent);

    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;

    const BiquadStage& stage(int channel, int index) const { return stages_[channel][index]; }

  private:
    // What a stage was last designed from; the design is a pure function of it, so it is only
    // redone when a parameter or a modulation route changes one of these.
    struct StageSettings {
        int32_t type = INT32_MIN, frequency = 0, q = 0, gain = 0;
        bool operator==(const StageSettings&) const = default;
    };

    // Redesigns the stages of one channel whose settings changed since its last block.
    void designStages(BiquadStage* stages, StageSettings* designed);
    // Collects the stages that are switched on, in order; returns how many.
    static int activeStages(BiquadStage* stages, BiquadStage** active);
    // Returns false when no stage is switched on.
    bool runSerial(BiquadStage* stages, const float* input, float* output);
    void runParallel(BiquadStage* stages, const float* dry, float* output);

    BiquadStage stages_[2][STAGES];
    StageSettings designed_[2][STAGES];
};

}  // namespace lantern
