#pragma once

#include <cstdint>

namespace lantern {

// Samples the functions below run at a time at most; the buffers they fill or read reach
// LANE_PADDING floats (a vector) further.
constexpr int LANE_BLOCK = 128;
constexpr int LANE_PADDING = 8;

// The table a part reads for a block.
struct TableBlock {
    int interpolation;  // Interpolation
    const float* table;
    uint32_t phaseOffset;
    uint32_t indexMask;
};

// The phase shifts that a modulation input with `amount` gives `count` samples (at most
// LANE_BLOCK): the input of sample n is the float before output[n * stride]. The padding is set
// to 0.
void readModulationShifts(float amount, const float* output, int count, int stride,
                          uint32_t* shifts);

enum class PartOutput { WRITE, ADD };

// Runs one part of a wavetable oscillator (the main one, a unison copy or the sub-oscillator)
// for `count` samples (1 to LANE_BLOCK), its samples side by side in vector lanes, from `phase`
// at `increment` a sample, each shifted by its entry of `shifts` (null for none): values[n]
// becomes the part's sample n, or gains `gain` times it. Advances `phase` and returns the part's
// last sample.
float runPartLanes(const TableBlock& block, uint32_t& phase, uint32_t increment,
                   const uint32_t* shifts, PartOutput to, float gain, float* values, int count);

}  // namespace lantern
