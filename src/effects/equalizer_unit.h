#pragma once

#include <cstdint>

#include "effects/biquad_stage.h"
#include "engine/unit.h"

namespace lantern {

// Four biquad stages in series or in parallel with a dry/wet mix (type 29). Each channel has its
// own stages: a stereo signal runs through both sets in one call, with the channels side by side
// in vector lanes; a mono signal runs through the set its channel index names.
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
    void designStages(int channel);
    // The stages that are switched on, in order, of `channels` channels from `firstChannel` on.
    // Every channel's stages were designed from the same settings, so the same ones are on.
    BiquadChannels activeStages(int firstChannel, int channels);
    // Keeps a copy of each input the stages would overwrite before the mix reads it.
    void keepDry(float* const* inputs, float* const* outputs, int channels, bool parallel,
                 float mix, const float** dry);
    // Drops a channel's block that overflowed single precision (resonances stacked on huge
    // gains) and restarts its stages, rather than feed infinities on.
    void dropRunaway(int channel, float* output);

    BiquadStage stages_[2][STAGES];
    StageSettings designed_[2][STAGES];
    // The channels of the signal the chain last offered: the signal process() receives.
    int channels_ = 1;
};

}  // namespace lantern
