/*
 * Tests for VoiceFilter that drive it directly. They set its public gain, cutoff and resonance
 * targets, call run block by block, and inspect the output and the state fields smoothedCutoff,
 * low and band. The tests check the frequency response of each mode and that the gain-only and
 * out-of-range modes touch neither state nor output. They also check that a negative mode advances
 * state without writing, and that runTogether over several filters matches run on each filter bit
 * for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "instruments/voice_filter.h"
#include "support/measure.h"

namespace lantern {
namespace {

// The filter runs twice per sample, so cutoff c puts its corner at c x 88200 / 4 Hz.
constexpr float CUTOFF = 0.1f;
// 0.1 x 88200 / 4 = 2205 Hz.
constexpr double CORNER_HZ = CUTOFF * 88200.0 / 4.0;

// Amplitude of a unit sine at `frequency` after the filter, once its settings have settled.
double response(int mode, double frequency) {
    // A fresh filter per call, so its smoothed settings start from their initial values each time.
    VoiceFilter filter;
    filter.gain = 1.0f;
    filter.cutoffTarget = CUTOFF;
    filter.resonanceTarget = 0.1f;
    std::vector<float> block(RENDER_BLOCK);
    std::vector<float> settled;
    for (int b = 0; b < 200; ++b) {
        for (int i = 0; i < RENDER_BLOCK; ++i) {
            // Time comes from the absolute sample index, so the sine stays continuous across block
            // boundaries.
            const double t = (b * RENDER_BLOCK + i) / 44100.0;
            block[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * t));
        }
        filter.run(mode, block.data(), block.data(), RENDER_BLOCK);
        // The first 100 blocks are discarded while cutoff and resonance smooth toward their
        // targets; only the last 100 are measured.
        if (b >= 100) settled.insert(settled.end(), block.begin(), block.end());
    }
    return test::toneAmplitude(settled, frequency);
}

TEST(VoiceFilter, ModesShapeTheSpectrumAroundTheCorner) {
    struct Case {
        int mode;
        double frequency;
        double low;
        double high;
    };
    // 200 Hz and 300 Hz lie well below the 2205 Hz corner and 15000 Hz well above it. Band-pass
    // near unity and notch near zero are checked at the corner itself.
    const Case cases[] = {
        {FILTER_LOW_PASS, 200.0, 0.95, 1.05},   {FILTER_LOW_PASS, 15000.0, 0.0, 0.05},
        {FILTER_HIGH_PASS, 200.0, 0.0, 0.02},   {FILTER_HIGH_PASS, 15000.0, 0.8, 1.2},
        {FILTER_BAND_PASS, 300.0, 0.0, 0.25},   {FILTER_BAND_PASS, CORNER_HZ, 0.8, 1.3},
        {FILTER_BAND_PASS, 15000.0, 0.0, 0.25}, {FILTER_NOTCH, 200.0, 0.95, 1.05},
        {FILTER_NOTCH, CORNER_HZ, 0.0, 0.1},
    };
    for (const Case& c : cases) {
        const double a = response(c.mode, c.frequency);
        EXPECT_GE(a, c.low) << "mode " << c.mode << " at " << c.frequency << " Hz";
        EXPECT_LE(a, c.high) << "mode " << c.mode << " at " << c.frequency << " Hz";
    }
}

TEST(VoiceFilter, GainOnlyAndOutOfRangeModesLeaveTheStateAlone) {
    VoiceFilter filter;
    filter.gain = 0.5f;
    filter.cutoffTarget = 0.5f;
    alignas(16) float input[RENDER_BLOCK];
    alignas(16) float output[RENDER_BLOCK];
    for (int i = 0; i < RENDER_BLOCK; ++i)
        input[i] = output[i] = static_cast<float>(i);

    filter.run(FILTER_GAIN_ONLY, input, output, RENDER_BLOCK);
    // Gain-only mode scales the input by 0.5, so sample 10 becomes 5.
    EXPECT_EQ(output[10], 5.0f);
    EXPECT_EQ(filter.smoothedCutoff, 0.0f);

    // A marker value, so any write by the out-of-range mode would show.
    output[10] = 7.0f;
    filter.run(5, input, output, RENDER_BLOCK);
    EXPECT_EQ(output[10], 7.0f);
    EXPECT_EQ(filter.smoothedCutoff, 0.0f);

    // A negative mode runs the filter without writing.
    filter.run(-1, input, output, RENDER_BLOCK);
    EXPECT_EQ(output[10], 7.0f);
    // The smoothed cutoff has moved from 0 toward its 0.5 target and the filter state has changed,
    // even though nothing was written.
    EXPECT_GT(filter.smoothedCutoff, 0.2f);
    EXPECT_NE(filter.low, 0.0f);
}

// Filters of different settings, each fed its own noise, run side by side in vector lanes and
// one by one: the same bits, for every mode and for as many filters as the lanes hold.
TEST(VoiceFilter, FiltersRunTogetherGiveTheBitsOfRunningThemOneByOne) {
    constexpr int MOST = VoiceFilter::MAX_TOGETHER;
    struct alignas(16) Signal {
        float samples[RENDER_BLOCK];
    };
    const int modes[] = {
        -1, FILTER_GAIN_ONLY, FILTER_LOW_PASS, FILTER_HIGH_PASS, FILTER_BAND_PASS, FILTER_NOTCH};
    for (int mode : modes) {
        for (int n : {1, 3, MOST}) {
            // Each alone[k] is copied from together[k] after the settings are made, so both sets
            // start in identical state.
            VoiceFilter together[MOST], alone[MOST];
            std::vector<Signal> shared(static_cast<size_t>(n)), single(static_cast<size_t>(n));
            VoiceFilter* filters[MOST];
            const float* inputs[MOST];
            float* outputs[MOST];
            // One seed runs across all filters and blocks, so each filter gets different noise.
            // single[k] copies the block before either path filters it.
            uint32_t seed = 7;
            for (int k = 0; k < n; ++k) {
                together[k].gain = 0.5f + 0.1f * k;
                together[k].cutoffTarget = 0.05f + 0.06f * k;
                together[k].resonanceTarget = 0.9f - 0.05f * k;
                together[k].resonanceCompensation = 0.3f;
                alone[k] = together[k];
                filters[k] = &together[k];
                // Inputs and outputs alias, so runTogether filters in place just as run does on
                // the single copies.
                inputs[k] = outputs[k] = shared[k].samples;
            }
            // Three blocks, so state carried from one block into the next is compared too.
            for (int b = 0; b < 3; ++b) {
                for (int k = 0; k < n; ++k) {
                    fillNoise(shared[k].samples, RENDER_BLOCK, 1, &seed, 1.0f);
                    single[k] = shared[k];
                }
                VoiceFilter::runTogether(mode, filters, inputs, outputs, n, RENDER_BLOCK);
                for (int k = 0; k < n; ++k) {
                    alone[k].run(mode, single[k].samples, single[k].samples, RENDER_BLOCK);
                    for (int i = 0; i < RENDER_BLOCK; ++i)
                        ASSERT_EQ(shared[k].samples[i], single[k].samples[i])
                            << "mode " << mode << ", filter " << k << " of " << n;
                    // Beyond the output samples, the low and band state must match exactly.
                    ASSERT_EQ(together[k].low, alone[k].low);
                    ASSERT_EQ(together[k].band, alone[k].band);
                }
            }
        }
    }
}

}  // namespace
}  // namespace lantern
