#pragma once

#include <cstdint>

#include "dsp/delay_line.h"
#include "dsp/render_block.h"
#include "engine/unit.h"

namespace lantern {

// Chorus, flanger, vibrato and phaser (type 62). The delay modes read a short line at a
// position swept by a sine-like LFO whose rate wanders under a smoothed random signal; the
// phaser runs the input through a chain of first-order all-passes whose corner the LFO sweeps.
// With the stereo parameter 0 it is a mono effect run once per channel; with 1 it processes
// both channels in one call, the right LFO half a cycle from the left.
class ModulationUnit : public ProcessingUnit {
  public:
    enum Param {
        MIX = 0,            // dry (0) to the wet formula (1); 0 switches the unit off
        MODE = 1,           // a Mode
        PHASER_STAGES = 2,  // 1..24
        BASE = 3,           // delay modes: base delay in 2048 samples; phaser: bottom of the sweep
        DEPTH = 4,          // delay modes: LFO depth in 2048 samples; phaser: width of the sweep
        LFO_RATE = 5,       // hertz
        RATE_WANDER = 6,    // how far the random signal moves the LFO rate
        WANDER_SMOOTHING = 7,       // the random signal's one-pole coefficient is value * 0.1
        BLEND = 8,                  // weight of the node signal (phaser: of the input)
        FEED_FORWARD = 9,           // weight of the modulated tap (phaser: of the all-pass output)
        FIXED_FEEDBACK = 10,        // from the unmodulated tap (phaser: of the all-pass output)
        MODULATED_FEEDBACK = 11,    // from the modulated tap; delay modes only
        AMPLITUDE_MODULATION = 12,  // wet signal times (1 + value * dry input)
        STEREO = 13,                // 0 mono unit, 1 stereo unit
        LFO_PHASE_FEEDBACK = 14,    // the LFO's previous output times value is added to its phase
        PARAM_COUNT = 15,
    };

    enum Mode {
        MODE_DELAY = 1,  // plain delay, cubic interpolation
        MODE_PHASER = 2,
        MODE_SUMMING_LINEAR = 3,  // stores a leaky running sum and reads back differences
        MODE_SUMMING_CUBIC = 4,
    };

    static constexpr int LINE_LENGTH = 4096;  // a power of two: indexes are masks
    static constexpr int MAX_PHASER_STAGES = 24;

    // One channel's state; never cleared, so it carries over a seek.
    struct Channel {
        float phase;   // LFO phase 0..1
        float wander;  // smoothed random value that moves the LFO rate
        float phaserFeedback;
        float runningSum;   // summing modes
        float previousTap;  // summing modes
        float lfoValue;
        uint32_t seed;
        float stages[MAX_PHASER_STAGES];  // all-pass states of the phaser
        DelayLine line{LINE_LENGTH};
        uint32_t muteMark;  // write index at which the mute after a mode change ends
    };

    ModulationUnit(EngineContext& context, Unit* parent);

    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;

  private:
    // The LFO phase of each frame of the block for N channels (channels[1] half a cycle from
    // channels[0]), and the random wander that moves their rates.
    template <int N>
    void trackPhases(Channel* const* channels, float (*phases)[RENDER_BLOCK]);
    // The delay modes for N channels in one loop: channels[0] (and channels[1], the right
    // channel of a stereo unit). `marks` are the write indexes at which a mute ends.
    template <int MODE, int N>
    void runDelay(Channel* const* channels, float* const* inputs, float* const* outputs,
                  const uint32_t* marks);
    template <int MODE>
    void runDelay(int count, Channel* const* channels, float* const* inputs, float* const* outputs,
                  const uint32_t* marks);
    // The phaser for N channels in one loop, like runDelay.
    template <int N>
    void runPhaser(Channel* const* channels, float* const* inputs, float* const* outputs);
    // The channel's all-pass coefficient for this block; moves its LFO on by a block.
    float advancePhaserSweep(Channel& channel);
    // Sets the right channel's LFO phase `offset` cycles from the left one's.
    void followLeftPhase(double offset);

    Channel channels_[2];
    // Set when the mode changes: line reads are silent until the line has been rewritten once,
    // so the previous mode's content is never heard.
    bool muted_ = false;
};

}  // namespace lantern
