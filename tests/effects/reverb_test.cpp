/*
 * Tests the reverb through the shared harness. makeReverb fixes room size and damping and takes
 * mix and width, and each test feeds stereo signals through runStereo to check timing, channel
 * separation, freeze, event handling and agreement across SIMD targets. The instruction-set test
 * switches Highway's target set globally, then restores the default so later tests are not pinned
 * to one target.
 */
#include "effects/reverb_unit.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/render_block.h"
#include "effect_harness.h"
#include "support/measure.h"

namespace lantern {
namespace {

using Reverb = ReverbUnit;

// Room size and damping start at 500 here; tests that need other values override them after this
// call.
std::unique_ptr<Reverb> makeReverb(EngineContext& context, int32_t mix, int32_t width) {
    auto reverb = test::makeEffect<Reverb>(context, 31);
    test::setParams(*reverb, {{Reverb::MIX, mix},
                              {Reverb::ROOM_SIZE, 500},
                              {Reverb::DAMPING, 500},
                              {Reverb::WIDTH, width}});
    return reverb;
}

TEST(Reverb, ALeftImpulseReachesTheLeftOutputAfterTheShortestCombOnly) {
    EngineContext context;
    auto reverb = makeReverb(context, 1000, 1000);
    const std::vector<float> x = test::impulse(4096), silence(4096, 0.0f);
    const test::StereoSignal y = test::runStereo(*reverb, x, silence);
    // No earlier sample may carry sound, so the first output comes from a delay of exactly 1116
    // samples.
    for (size_t i = 0; i < 1116; ++i)
        ASSERT_EQ(y.left[i], 0.0f) << i;
    // Input gain 0.015 through the first comb, the four all-passes passing it at once (each
    // negating), wet 3.
    EXPECT_FLOAT_EQ(y.left[1116], 3.0f * 0.015f);
    // At width 1000 the left input leaves no trace on the right output.
    for (float v : y.right)
        ASSERT_EQ(v, 0.0f);
}

TEST(Reverb, WidthZeroGivesBothSidesTheSameReverbAndFullWidthKeepsThemApart) {
    EngineContext context;
    const std::vector<float> x = test::noise(8192);
    auto narrow = makeReverb(context, 1000, 0);
    // The two inputs differ, yet width 0 must still make the outputs identical.
    const test::StereoSignal same = test::runStereo(*narrow, x, test::noise(8192, 1.0, 7));
    EXPECT_EQ(same.left, same.right);
    // A mono chain feeds both banks the same signal; the sides differ only by the spread of
    // the right bank's filters.
    auto wide = makeReverb(context, 1000, 1000);
    const test::StereoSignal spread = test::runStereo(*wide, x, x);
    EXPECT_NE(spread.left, spread.right);
    // The sides may differ in shape but must carry about the same energy, within 10% RMS.
    EXPECT_NEAR(test::rms(spread.left), test::rms(spread.right), 0.1 * test::rms(spread.left));
}

TEST(Reverb, FreezeHoldsTheTailWithoutDecay) {
    EngineContext context;
    auto frozen = makeReverb(context, 1000, 1000), free = makeReverb(context, 1000, 1000);
    const std::vector<float> burst = test::noise(22016, 0.5);
    const std::vector<float> silence(3 * 44032, 0.0f);
    std::vector<float> windowsFrozen, windowsFree;
    for (Reverb* reverb : {frozen.get(), free.get()})
        test::runStereo(*reverb, burst, burst);
    test::setParams(*frozen, {{Reverb::FREEZE, 500}});
    const std::vector<float> held = test::runStereo(*frozen, silence, silence).left;
    const std::vector<float> decayed = test::runStereo(*free, silence, silence).left;
    // Each window spans 44032 samples, so comparing window 2 with window 0 measures how much the
    // tail changes across the silent run.
    auto window = [](const std::vector<float>& y, size_t second) {
        return test::rms(std::span(y).subspan(second * 44032, 44032));
    };
    EXPECT_NEAR(test::toDb(window(held, 2) / window(held, 0)), 0.0, 0.5);
    EXPECT_LT(test::toDb(window(decayed, 2) / window(decayed, 0)), -20.0);
}

TEST(Reverb, IgnoresEventsAndWritesNothingAtMixZero) {
    EngineContext context;
    auto reverb = makeReverb(context, 0, 1000);
    // A note-on must leave the unit's gate control at 0.
    reverb->handleEvent(0x7F3C90, 0);  // note-on
    EXPECT_EQ(reverb->controls.getControl(CONTROL_GATE), 0.0f);
    float block[RENDER_BLOCK] = {};
    float* blocks[] = {block, block};
    EXPECT_EQ(processInFrame(*reverb, blocks, blocks, 0), 0);
}

TEST(Reverb, EveryInstructionSetGivesTheSameSamples) {
    // A room size beyond its range drives the combs to their ceiling, and a block of NaN
    // input must be held there too and then die away, the same way in every vector width.
    std::vector<float> left = test::noise(RENDER_BLOCK * 40, 0.8, 2);
    std::vector<float> right = test::noise(RENDER_BLOCK * 40, 0.8, 3);
    std::fill_n(left.begin() + RENDER_BLOCK * 20, RENDER_BLOCK,
                std::numeric_limits<float>::quiet_NaN());
    std::vector<test::StereoSignal> results;
    std::vector<const char*> names;
    // Each target the build generated and the CPU supports is forced in turn, and a fresh unit
    // runs the same input, so any difference comes only from the vector width.
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        EngineContext context;
        auto reverb = makeReverb(context, 700, 600);
        test::setParams(*reverb, {{Reverb::ROOM_SIZE, 1500}, {Reverb::DAMPING, 200}});
        results.push_back(test::runStereo(*reverb, left, right));
        names.push_back(hwy::TargetName(target));
    }
    hwy::SetSupportedTargetsForTest(0);
    // With fewer than two results there is nothing to compare.
    if (results.size() < 2) GTEST_SKIP() << "this build compiles one instruction set only";
    for (size_t t = 1; t < results.size(); ++t) {
        for (size_t i = 0; i < left.size(); ++i) {
            // NaN compares unequal to itself, so the bit patterns are compared.
            ASSERT_EQ(std::bit_cast<uint32_t>(results[t].left[i]),
                      std::bit_cast<uint32_t>(results[0].left[i]))
                << names[t] << " against " << names[0] << ", left sample " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(results[t].right[i]),
                      std::bit_cast<uint32_t>(results[0].right[i]))
                << names[t] << " against " << names[0] << ", right sample " << i;
        }
    }
    // After the NaN block the last sample must be finite and nonzero, showing the tail recovered
    // instead of staying NaN or going silent.
    EXPECT_TRUE(std::isfinite(results[0].left.back()));
    EXPECT_NE(results[0].left.back(), 0.0f);
}

}  // namespace
}  // namespace lantern
