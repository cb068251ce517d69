#pragma once

#include <cstdint>

#include "dsp/state_variable_lanes.h"

namespace lantern {

// What a VoiceFilter writes.
enum VoiceFilterMode : int32_t {
    FILTER_GAIN_ONLY = 0,  // output = input x gain; the filter state rests
    FILTER_LOW_PASS = 1,
    FILTER_HIGH_PASS = 2,
    FILTER_BAND_PASS = 3,
    FILTER_NOTCH = 4,
    // Negative modes run the filter without writing; modes above 4 do nothing at all.
};

// A Chamberlin state-variable filter run twice per sample (2x oversampled), used by the voices
// of the patch-bus and wavetable instruments. The owner sets the gain and the four targets
// before each run; cutoff, resonance and third value glide halfway to their targets once per
// run, so a new voice's filter sweeps up to its settings over its first blocks.
struct VoiceFilter {
    // The most filters runTogether takes: they run in vector lanes, one filter a lane.
    static constexpr int MAX_TOGETHER = StateVariableLanes::LANES;

    // Runs `count` samples from input to output (they may be the same block).
    void run(int mode, const float* input, float* output, int count);
    // Empties a state that went infinite or NaN; true when it had to.
    bool clearNonFiniteState();
    // Runs `n` filters in the same mode side by side, each from its input to its output, with
    // the results of running them one after the other. A filter's output must not be another
    // one's input.
    static void runTogether(int mode, VoiceFilter* const* filters, const float* const* inputs,
                            float* const* outputs, int n, int count);

    float gain = 0.0f;
    float cutoffTarget =
        0.0f;  // 0..1; 1 puts the corner at 22,050 Hz (a quarter of the doubled rate)
    float resonanceTarget = 0.0f;        // 0.001..1
    float thirdTarget = 0.0f;            // smoothed along; no audible effect
    float resonanceCompensation = 0.0f;  // output gain falls by this x resonance
    float smoothedCutoff = 0.0f;
    float smoothedResonance = 0.0f;
    float smoothedThird = 0.0f;
    float low = 0.0f;
    float band = 0.0f;
};

}  // namespace lantern
