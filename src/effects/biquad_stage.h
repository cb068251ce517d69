#pragma once

#include <cstdint>

#include "dsp/biquad_lanes.h"

namespace lantern {

// Filter types of the stage designer.
enum BiquadType : int32_t {
    BIQUAD_SILENCE = 0,
    BIQUAD_GAIN = 1,
    BIQUAD_LOW_PASS_FIXED_Q = 2,   // Q 0.707 whatever Q is given
    BIQUAD_HIGH_PASS_FIXED_Q = 3,  // Q 0.707 whatever Q is given
    BIQUAD_LOW_SHELF_FIRST_ORDER = 4,
    BIQUAD_HIGH_SHELF_FIRST_ORDER = 5,
    BIQUAD_LOW_PASS = 6,
    BIQUAD_HIGH_PASS = 7,
    BIQUAD_BAND_PASS = 8,
    BIQUAD_PEAK = 9,
    BIQUAD_COOKBOOK_LOW_SHELF = 10,
    BIQUAD_COOKBOOK_PEAKING = 11,
    BIQUAD_COOKBOOK_HIGH_SHELF = 12,
    BIQUAD_COOKBOOK_LOW_PASS = 13,
    BIQUAD_COOKBOOK_HIGH_PASS = 14,
    BIQUAD_COOKBOOK_BAND_PASS_PEAK_Q = 15,
    BIQUAD_COOKBOOK_BAND_PASS = 16,
    BIQUAD_COOKBOOK_NOTCH = 17,
    BIQUAD_COOKBOOK_ALL_PASS = 18,
    BIQUAD_RESONATOR = 19,
    BIQUAD_LOW_PASS_ALIAS = 20,  // the same design as BIQUAD_LOW_PASS
    BIQUAD_PEAK_BOOST = 21,
    BIQUAD_PEAK_CUT = 22,
    BIQUAD_LOW_SHELF = 23,
    BIQUAD_LOW_SHELF_INVERSE = 24,
    BIQUAD_TYPE_COUNT = 25,
};

// A second-order section in transposed direct form II with its designer. Coefficients are
// normalised so that a0 is 1 after every design; the two state values carry over between
// designs, so a filter can be retuned every block without clicks. Stages of one or both
// channels run together through runBiquadsInSeries and runBiquadsAdded.
struct BiquadStage : BiquadSection {
    // Smallest Q the designer uses: the smallest step of the equalizer's Q parameter.
    static constexpr float MIN_Q = 0.01f;
    // Gains are limited to this many decibels either way, far beyond any musical setting; it
    // keeps the cookbook shelves, which square the amplitude, finite in single precision.
    static constexpr float MAX_GAIN_DB = 240.0f;

    int32_t type = 0;
    float a0 = 0.0f;

    // Frequency in hertz, clamped to 0.0001..0.4999 of the sample rate; gain in decibels
    // (amplitude 10^(gain/20)). Types outside 0..24 keep their coefficients; a stage that was
    // never designed then passes its input unchanged.
    void design(int32_t type, float frequency, float q, float gainDb, float sampleRate);

    // Filters `count` samples of one channel; input and output may be the same block. With
    // `overwrite` the output is replaced, otherwise the filtered signal is added to it.
    void run(const float* input, float* output, int count, bool overwrite);

    void clearState() { z1 = z2 = 0.0f; }
};

}  // namespace lantern
