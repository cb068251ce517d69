#include "effects/modulation_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/render_block.h"
#include "effect_harness.h"

namespace lantern {
namespace {

using Mod = ModulationUnit;

// The modulated tap alone at the output, no feedback, delay 0.25 * 2048 = 512 samples.
std::unique_ptr<Mod> makeTapOnly(EngineContext& context, int32_t mode) {
    auto mod = test::makeEffect<Mod>(context, 62);
    test::setParams(*mod, {{Mod::MIX, 1000},
                           {Mod::MODE, mode},
                           {Mod::BASE, 250},
                           {Mod::LFO_RATE, 3000},
                           {Mod::WANDER_SMOOTHING, 500},
                           {Mod::RATE_WANDER, 1000},
                           {Mod::FEED_FORWARD, 1000}});
    return mod;
}

TEST(Modulation, DelayModesWithoutDepthDelayBy512Samples) {
    struct Case {
        int32_t mode;
        double tolerance;  // the summing modes lose a little to the leak of their running sum
    };
    for (const Case& c : {Case{Mod::MODE_DELAY, 0.0}, Case{Mod::MODE_SUMMING_LINEAR, 0.01},
                          Case{Mod::MODE_SUMMING_CUBIC, 0.01}}) {
        EngineContext context;
        auto mod = makeTapOnly(context, c.mode);
        const std::vector<float> x = test::noise(4096);
        const std::vector<float> y = test::runMono(*mod, x);
        for (size_t i = 0; i < 512; ++i)
            ASSERT_NEAR(y[i], 0.0f, c.tolerance) << "mode " << c.mode << " sample " << i;
        for (size_t i = 512; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i - 512], c.tolerance) << "mode " << c.mode << " sample " << i;
    }
}

TEST(Modulation, AModeChangeMutesTheLineUntilItHasBeenRewritten) {
    EngineContext context;
    auto mod = makeTapOnly(context, Mod::MODE_DELAY);
    test::runMono(*mod, test::noise(8192, 1.0, 5));
    mod->params.setValue(Mod::MODE, Mod::MODE_SUMMING_CUBIC);
    const std::vector<float> x = test::noise(8192);
    const std::vector<float> y = test::runMono(*mod, x);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(y[i], 0.0f) << i;
    for (size_t i = 4096; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i - 512], 0.01) << i;
}

TEST(Modulation, PhaserStagesAtTheBottomOfTheSweepEachNegate) {
    struct Case {
        int32_t stages;
        float sign;
    };
    // Stage counts are limited to 1..24.
    for (const Case& c :
         {Case{1, -1.0f}, Case{2, 1.0f}, Case{3, -1.0f}, Case{0, -1.0f}, Case{100, 1.0f}}) {
        EngineContext context;
        auto mod = test::makeEffect<Mod>(context, 62);
        test::setParams(*mod, {{Mod::MIX, 1000},
                               {Mod::MODE, Mod::MODE_PHASER},
                               {Mod::PHASER_STAGES, c.stages},
                               {Mod::LFO_RATE, 5000},
                               {Mod::FEED_FORWARD, 1000}});
        const std::vector<float> x = test::noise(1024);
        const std::vector<float> y = test::runMono(*mod, x);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(y[i], c.sign * x[i]) << c.stages << " stages, sample " << i;
    }
}

TEST(Modulation, StereoPhaserKeepsItsChannelsApart) {
    // Four stages with feedback, swept at 2 Hz.
    auto makePhaser = [](EngineContext& context, int32_t stereo, int32_t depth) {
        auto mod = test::makeEffect<Mod>(context, 62);
        test::setParams(*mod, {{Mod::MIX, 500},
                               {Mod::MODE, Mod::MODE_PHASER},
                               {Mod::PHASER_STAGES, 4},
                               {Mod::BASE, 200},
                               {Mod::DEPTH, depth},
                               {Mod::LFO_RATE, 2000},
                               {Mod::BLEND, 1000},
                               {Mod::FEED_FORWARD, 1000},
                               {Mod::FIXED_FEEDBACK, 300},
                               {Mod::STEREO, stereo}});
        return mod;
    };
    const std::vector<float> x = test::noise(64 * RENDER_BLOCK), silence(x.size());

    // The left channel is the mono phaser's, and nothing of it reaches the right.
    EngineContext context;
    auto stereo = makePhaser(context, 1, 600);
    const test::StereoSignal leftOnly = test::runStereo(*stereo, x, silence);
    auto mono = makePhaser(context, 0, 600);
    EXPECT_EQ(leftOnly.left, test::runMono(*mono, x));
    EXPECT_EQ(leftOnly.right, silence);

    // Without a sweep both channels run the same filter: the same input gives the same output.
    auto still = makePhaser(context, 1, 0);
    const test::StereoSignal same = test::runStereo(*still, x, x);
    EXPECT_EQ(same.left, same.right);
    // With one, the right channel's filter is elsewhere in the sweep.
    auto swept = makePhaser(context, 1, 600);
    const test::StereoSignal apart = test::runStereo(*swept, x, x);
    EXPECT_NE(apart.left, apart.right);
}

// Reads the delay each output sample had from a ramp through the tap: y[n] = x[n - delay].
std::vector<double> delaysOf(const std::vector<float>& y, double slope) {
    std::vector<double> delays;
    for (size_t n = 2048; n < y.size(); ++n)
        delays.push_back(static_cast<double>(n) - y[n] / slope);
    return delays;
}

TEST(Modulation, StereoUnitRunsTheRightLfoHalfACycleFromTheLeft) {
    // Delay swings +-102.4 samples around 1,126 at 1 Hz.
    auto makeVibrato = [](EngineContext& context, int32_t stereo) {
        auto mod = test::makeEffect<Mod>(context, 62);
        test::setParams(*mod, {{Mod::MIX, 1000},
                               {Mod::MODE, Mod::MODE_DELAY},
                               {Mod::BASE, 500},
                               {Mod::DEPTH, 50},
                               {Mod::LFO_RATE, 1000},
                               {Mod::FEED_FORWARD, 1000},
                               {Mod::STEREO, stereo}});
        return mod;
    };
    const double slope = 1e-3;
    std::vector<float> ramp(256 * RENDER_BLOCK);
    for (size_t n = 0; n < ramp.size(); ++n)
        ramp[n] = static_cast<float>(slope * n);
    const double centre = 1126.0;

    EngineContext context;
    auto stereo = makeVibrato(context, 1);
    EXPECT_EQ(stereo->outputChannels(), 2);
    const test::StereoSignal wide = test::runStereo(*stereo, ramp, ramp);
    const std::vector<double> left = delaysOf(wide.left, slope),
                              right = delaysOf(wide.right, slope);
    // Opposite phases mirror each other around the centre. The right side starts each block
    // from where the left one ended, so it runs one block ahead.
    double swing = 0.0;
    for (size_t i = 0; i + RENDER_BLOCK < left.size(); ++i) {
        ASSERT_NEAR(left[i + RENDER_BLOCK] + right[i], 2.0 * centre, 0.05) << i;
        swing = std::max(swing, std::fabs(left[i] - centre));
    }
    EXPECT_GT(swing, 100.0);

    // A mono unit in a stereo chain: the right channel follows the left channel's LFO, again
    // from where the left block ended.
    auto mono = makeVibrato(context, 0);
    std::vector<float> monoLeft, monoRight;
    for (size_t start = 0; start < ramp.size(); start += RENDER_BLOCK) {
        const std::vector<float> block(ramp.begin() + start, ramp.begin() + start + RENDER_BLOCK);
        for (float v : test::runMono(*mono, block, 0))
            monoLeft.push_back(v);
        for (float v : test::runMono(*mono, block, 1))
            monoRight.push_back(v);
    }
    const std::vector<double> same = delaysOf(monoLeft, slope),
                              alsoSame = delaysOf(monoRight, slope);
    for (size_t i = 0; i + RENDER_BLOCK < same.size(); ++i)
        ASSERT_NEAR(same[i + RENDER_BLOCK], alsoSame[i], 0.05) << i;
}

TEST(Modulation, UnknownModesWriteNothingButStillTakeTheModeChange) {
    EngineContext context;
    auto mod = makeTapOnly(context, Mod::MODE_DELAY);
    mod->params.setValue(Mod::MODE, 9);
    float block[RENDER_BLOCK] = {};
    float* blocks[] = {block};
    EXPECT_EQ(processInFrame(*mod, blocks, blocks, 0), 0);
    EXPECT_FALSE(mod->params.changed(Mod::MODE));
}

}  // namespace
}  // namespace lantern
