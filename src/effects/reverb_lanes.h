#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace lantern {

// The reverb's sixteen combs (eight per side) as vector lanes. They share one ring of frames:
// frame n holds what every comb wrote at step n, comb k in lane k, so a step writes one
// contiguous frame and each comb gathers from the frame its own length back. Lanes 0..7 are
// the left side's combs in order, 8..15 the right side's.
struct ReverbCombLanes {
    static constexpr int LANES = 16;
    static constexpr int PER_SIDE = 8;
    static constexpr uint32_t FRAMES = 2048;  // a power of two above the longest comb

    ReverbCombLanes() : ring(FRAMES * LANES) {}

    float feedback[LANES] = {};
    float damping1[LANES] = {};  // weight of the low-pass state
    float damping2[LANES] = {};  // weight of the comb's output
    float store[LANES] = {};     // low-pass states
    int32_t length[LANES] = {};  // in frames, each shorter than FRAMES
    AlignedArray<float> ring;
    uint32_t writeFrame = 0;
};

// An all-pass of the reverb: its own ring, as long as its delay.
struct ReverbAllpass {
    float feedback;
    float* buffer;
    int32_t length, position;
};

// One block of the combs: inputs[side] feed that side's combs, and sums[side] receives the
// sum of their outputs, added in the combs' order. Every comb must be longer than a block.
void runReverbCombs(ReverbCombLanes& combs, const float* const* inputs, float* const* sums);

// One block through `count` all-passes in series, in place. Every all-pass must be longer
// than a block.
void runReverbAllpasses(ReverbAllpass* allpasses, int count, float* signal);

}  // namespace lantern
