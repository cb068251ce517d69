#pragma once

namespace lantern {

// Coefficients (a0 normalised to 1) and state of one second-order section in transposed direct
// form II, for one channel.
struct BiquadSection {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;
};

// The most sections one channel runs through at once.
constexpr int MAX_BIQUAD_SECTIONS = 4;

// The sections of a mono signal or of both channels of a stereo one: channel c runs through
// section[c][0..stages-1]. The channels have the same number of sections, each with its own
// coefficients and state.
struct BiquadChannels {
    BiquadSection* section[2][MAX_BIQUAD_SECTIONS] = {};
    int channels = 1;  // 1 or 2
    int stages = 0;    // 0..MAX_BIQUAD_SECTIONS
};

// Both run the channels side by side in vector lanes, one channel a lane. A section computes in
// double and rounds its state and its output to float at every sample; each lane does the same
// double operations in the same order as a single channel would, so the results are those of
// running the channels one after the other, on every instruction set. Inputs and outputs hold
// `count` samples a channel and may be the same blocks; without sections nothing is written.

// Runs each channel through its sections in series.
void runBiquadsInSeries(const BiquadChannels& filters, const float* const* input,
                        float* const* output, int count);

// Adds to each channel's output the outputs of its sections, each fed with that channel's input,
// in section order.
void runBiquadsAdded(const BiquadChannels& filters, const float* const* input, float* const* output,
                     int count);

}  // namespace lantern
