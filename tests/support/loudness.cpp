/*
 * Computes integrated loudness: each channel passes through its own fresh high-shelf then
 * high-pass biquad, the squared outputs are summed per frame, averaged over 400 ms blocks stepping
 * by a quarter block, and the block means are gated twice before conversion to LUFS.
 */
#include "support/loudness.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace lantern::test {

namespace {

// A transposed direct form II biquad with a0 normalised to 1; z1 and z2 carry state from sample to
// sample, so one instance must serve one channel.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;

    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The two stages of the K-weighting filter, designed for any sample rate from the analogue
// parameters that give the recommendation's published 48 kHz coefficients.
Biquad highShelf(double sampleRate) {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    // The bilinear transform prewarps the corner: k = tan(pi f0 / fs), about tan(0.1198) ≈ 0.1204
    // at 44.1 kHz.
    const double k = std::tan(std::numbers::pi * f0 / sampleRate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad highPass(double sampleRate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / sampleRate);
    const double a0 = 1.0 + k / q + k * k;
    // The numerator 1, -2, 1 puts a double zero at z = 1, blocking DC.
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

double loudnessOf(double meanSquare) {
    // BS.1770's -0.691 offset cancels the K-weighting's gain at 1 kHz.
    return -0.691 + 10.0 * std::log10(meanSquare);
}

// Averages the mean squares, not the loudnesses, of blocks above gate; zero blocks are skipped
// before log10 would meet zero, and 0 comes back when none pass.
double meanOf(const std::vector<double>& blocks, double gate) {
    double sum = 0.0;
    int count = 0;
    for (double block : blocks) {
        if (block > 0.0 && loudnessOf(block) > gate) {
            sum += block;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

}  // namespace

double integratedLoudness(std::span<const float> interleavedStereo, double sampleRate) {
    const size_t frames = interleavedStereo.size() / 2;
    // Squares of the K-weighted signal, both channels summed, frame by frame.
    std::vector<double> power(frames);
    // Fresh filters per side keep one channel's filter state out of the other.
    for (int side = 0; side < 2; ++side) {
        Biquad shelf = highShelf(sampleRate);
        Biquad pass = highPass(sampleRate);
        for (size_t f = 0; f < frames; ++f) {
            const double y = pass.run(shelf.run(interleavedStereo[2 * f + side]));
            power[f] += y * y;
        }
    }
    // At 44.1 kHz a block is 17640 frames and the hop 4410; a signal shorter than one block yields
    // no blocks and so -400.
    const size_t block = static_cast<size_t>(std::lround(0.4 * sampleRate));
    const size_t hop = block / 4;
    std::vector<double> blocks;
    for (size_t start = 0; start + block <= frames; start += hop) {
        double sum = 0.0;
        for (size_t f = start; f < start + block; ++f)
            sum += power[f];
        blocks.push_back(sum / static_cast<double>(block));
    }
    const double absoluteMean = meanOf(blocks, -70.0);
    if (absoluteMean == 0.0) return -400.0;
    // A mean square of 0.01 reads -20.691 LUFS, so blocks below -30.691 LUFS drop out here.
    const double gatedMean = meanOf(blocks, loudnessOf(absoluteMean) - 10.0);
    return loudnessOf(gatedMean);
}

}  // namespace lantern::test
