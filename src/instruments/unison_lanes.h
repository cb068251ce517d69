#pragma once

#include <cstdint>

namespace lantern {

// The unison copies of one wavetable oscillator, side by side in vector lanes: copy k reads the
// table at `tables + tableOffset[k]` from its own phase and at its own speed. The copies share
// the phase offset, the index mask and the phase-modulation input.
struct UnisonLanes {
    static constexpr int LANES = 8;

    alignas(32) uint32_t phase[LANES] = {};
    alignas(32) uint32_t increment[LANES] = {};
    alignas(32) int32_t tableOffset[LANES] = {};  // in floats from `tables`
    alignas(32) float last[LANES] = {};           // each copy's last value
};

// What the copies share for a block. A modulation amount of 0 reads no input.
struct UnisonBlock {
    int interpolation;  // Interpolation
    const float* tables;
    uint32_t phaseOffset;
    uint32_t indexMask;
    float modulationAmount;
};

// Adds `copies` copies (at most LANES) to `count` output samples `stride` floats apart, in the
// order copy 1, copy 2, ... for every sample, as if each copy had been added over the whole
// block before the next. The float before each output sample is its modulation input.
void addUnisonLanes(const UnisonBlock& block, UnisonLanes& lanes, int copies, float* output,
                    int count, int stride);

}  // namespace lantern
