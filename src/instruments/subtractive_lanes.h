#pragma once

#include <cstdint>

namespace lantern {

// The block of up to LANES subtractive voices side by side in vector lanes: lane k of every
// array belongs to voice k. Each voice writes its lane before the block and reads its states
// back after it; lanes nobody uses hold zeros and stay silent.
struct SubtractiveLanes {
    static constexpr int LANES = 16;
    static constexpr int OSCILLATORS = 4;
    static constexpr int FILTERS = 2;

    struct Oscillators {
        uint32_t phase[LANES];
        uint32_t increment[LANES];
        uint32_t threshold[LANES];
        uint32_t waveMask[LANES];
        uint32_t waveShift[LANES];
        uint32_t syncMask[LANES];
        uint32_t halfCycle[LANES];
        int32_t syncSource[LANES];  // 0 none, k: oscillator k's half-cycle flag
        float level[LANES];
    };
    struct Filters {
        float low[LANES];
        float band[LANES];
        float cutoffBase[LANES];
        float dampingBase[LANES];
        float cutoffEnvelope[LANES];
        float dampingEnvelope[LANES];
        float bandDamping[LANES];
        float drive[LANES];
        float offset[LANES];
        float lowAmount[LANES];
        float bandAmount[LANES];
        float highAmount[LANES];
    };

    Oscillators oscillators[OSCILLATORS] = {};
    Filters filters[FILTERS] = {};
    float routing[LANES] = {};
    float left1[LANES] = {}, right1[LANES] = {};  // pan gains of filter 1's output
    float left2[LANES] = {}, right2[LANES] = {};  // and of filter 2's
    // Bit j: oscillator j is silent in every lane and nothing syncs to it or it to anything.
    // Its phase then moves on by whole blocks, and nothing else of it is computed.
    uint32_t silentOscillators = 0;
};

// Frames of LANES floats per sample: the envelopes come in, the voices' contributions go out.
struct SubtractiveFrames {
    const float* amplitude;
    const float* modulation;
    float* left;
    float* right;
};

// Renders `count` samples of the first `lanes` voices: per sample, four steps of the four
// oscillators with their sync, the two driven filters, the pans and the amplitude. Every lane
// does the float arithmetic of one voice rendered alone, in the same order, on every
// instruction set.
void renderSubtractiveLanes(SubtractiveLanes& voices, int lanes, const SubtractiveFrames& frames,
                            int count);

}  // namespace lantern
