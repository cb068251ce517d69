#pragma once

#include <cstdint>

namespace lantern {

// What a part reads for a block. A modulation amount of 0 reads no input; otherwise the float
// before each output sample is its modulation input.
struct TableBlock {
    int interpolation;  // Interpolation
    const float* table;
    uint32_t phaseOffset;
    uint32_t indexMask;
    float modulationAmount;
};

enum class PartOutput { WRITE, ADD };

// Runs one part of a wavetable oscillator (the main one, a unison copy or the sub-oscillator)
// for `count` output samples `stride` floats apart, its samples side by side in vector lanes,
// from `phase` at `increment` a sample: its values replace the samples, or are added to them
// times `gain`. Advances `phase` and returns the part's last value (`previous`
// after no samples).
float runPartLanes(const TableBlock& block, uint32_t& phase, uint32_t increment, float previous,
                   PartOutput to, float gain, float* output, int count, int stride);

}  // namespace lantern
