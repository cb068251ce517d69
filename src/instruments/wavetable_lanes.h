#pragma once

#include <cstdint>

namespace lantern {

// The main oscillator and its unison copies, side by side in vector lanes: lane k reads the
// table at `tables + tableOffset[k]` from its own phase and at its own speed. The lanes share the
// phase offset, the index mask and the phase-modulation input.
struct UnisonLanes {
    static constexpr int LANES = 8;

    alignas(32) uint32_t phase[LANES] = {};
    alignas(32) uint32_t increment[LANES] = {};
    alignas(32) int32_t tableOffset[LANES] = {};  // in floats from `tables`
    alignas(32) float last[LANES] = {};           // each part's last value
};

// What every lane reads for a block. A modulation amount of 0 reads no input.
struct TableBlock {
    int interpolation;  // Interpolation
    const float* tables;
    uint32_t phaseOffset;
    uint32_t indexMask;
    float modulationAmount;
};

// Runs `parts` lanes (at most LANES) for `count` output samples `stride` floats apart: lane 0's
// values replace the samples and lanes 1, 2, ... are added to them in that order, as if each
// part had run over the whole block before the next. The float before each output sample is its
// modulation input.
void runUnisonLanes(const TableBlock& block, UnisonLanes& lanes, int parts, float* output,
                    int count, int stride);

enum class PartOutput { WRITE, ADD };

// Runs one part alone for `count` output samples `stride` floats apart, its samples side by side
// in vector lanes, from `phase` at `increment` a sample: its values replace the samples, or are
// added to them times `gain`. Advances `phase` and returns the part's last value (`previous`
// after no samples).
float runPartLanes(const TableBlock& block, uint32_t& phase, uint32_t increment, float previous,
                   PartOutput to, float gain, float* output, int count, int stride);

}  // namespace lantern
