#include "effects/stereo_delay_unit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/render_block.h"
#include "effect_harness.h"

namespace lantern {
namespace {

using Delay = StereoDelayUnit;

// Tap straight to the output, no feedback: each side is its input plus its input delayed.
std::unique_ptr<Delay> makeTapDelay(EngineContext& context, int32_t left, int32_t right) {
    auto delay = test::makeEffect<Delay>(context, 28);
    test::setParams(*delay, {{Delay::MIX, 1000},
                             {Delay::TAP_LEVEL, 1000},
                             {Delay::LOW_PASS_LEFT, 1000},
                             {Delay::LOW_PASS_RIGHT, 1000},
                             {Delay::TIME_LEFT, left},
                             {Delay::TIME_RIGHT, right}});
    return delay;
}

// Expects the impulse response to be 1 at 0 and the echo of a delay of `samples` (split
// linearly between its two neighbours), 0 elsewhere.
void expectEcho(const std::vector<float>& y, double samples, const char* side) {
    const size_t whole = static_cast<size_t>(samples);
    const double fraction = samples - whole;
    for (size_t i = 0; i < y.size(); ++i) {
        const double expected = i == 0           ? 1.0
                                : i == whole     ? 1.0 - fraction
                                : i == whole + 1 ? fraction
                                                 : 0.0;
        ASSERT_NEAR(y[i], expected, 1e-4) << side << " sample " << i;
    }
}

TEST(StereoDelay, TimesFollowTheTempoInFractionsOfABeat) {
    EngineContext context;
    context.tempo = 145.0f;
    // One beat at 145 bpm is 18,248.28 samples; 512/1024 of it is 9,124.14.
    const double beat = 44100.0 * 60.0 / 145.0;
    auto delay = makeTapDelay(context, 512, 1024);
    const std::vector<float> x = test::impulse(20000);
    const test::StereoSignal y = test::runStereo(*delay, x, x);
    expectEcho(y.left, beat / 2, "left");
    expectEcho(y.right, beat, "right");
}

TEST(StereoDelay, ATimeLongerThanTheLineWrapsAround) {
    EngineContext context;
    context.tempo = 10.0f;
    // One beat at 10 bpm is 264,600 samples, beyond the 262,144 of the line.
    auto delay = makeTapDelay(context, 1024, 0);
    EXPECT_EQ(delay->line(0).length(), 262144u);
    const std::vector<float> x = test::impulse(4096);
    expectEcho(test::runStereo(*delay, x, x).left, 264600.0 - 262144.0, "left");
}

TEST(StereoDelay, WithoutAUsableTempoTheTapsStayWhereTheyWere) {
    EngineContext context;
    context.tempo = 145.0f;
    auto delay = makeTapDelay(context, 512, 512);
    const std::vector<float> silence(RENDER_BLOCK, 0.0f);
    test::runStereo(*delay, silence, silence);
    for (float tempo : {0.0f, -20.0f}) {
        context.tempo = tempo;
        const std::vector<float> x = test::impulse(10240);
        const test::StereoSignal y = test::runStereo(*delay, x, x);
        expectEcho(y.left, 44100.0 * 30.0 / 145.0, "left");
    }
}

TEST(StereoDelay, FullCrossMixBouncesEchoesBetweenTheSides) {
    EngineContext context;
    context.tempo = 161.4990234375f;  // exactly 16 samples per 1/1024 beat
    auto delay = test::makeEffect<Delay>(context, 28);
    test::setParams(*delay, {{Delay::MIX, 1000},
                             {Delay::FEEDBACK_LEFT, 500},
                             {Delay::FEEDBACK_RIGHT, 500},
                             {Delay::LOW_PASS_LEFT, 1000},
                             {Delay::LOW_PASS_RIGHT, 1000},
                             {Delay::TIME_LEFT, 64},
                             {Delay::TIME_RIGHT, 100},
                             {Delay::CROSS_MIX, 1000}});
    const std::vector<float> x = test::impulse(5120), silence(5120, 0.0f);
    const test::StereoSignal y = test::runStereo(*delay, x, silence);
    // The left impulse goes into the right line at once, comes back after the right time
    // (1,600) into the left line, and so on, halving on each pass.
    std::vector<float> left(y.left.size(), 0.0f), right(y.right.size(), 0.0f);
    right[0] = 1.0f;
    left[1600] = 0.5f;
    right[1600 + 1024] = 0.25f;
    left[1600 + 1024 + 1600] = 0.125f;
    EXPECT_EQ(y.left, left);
    EXPECT_EQ(y.right, right);
}

TEST(StereoDelay, FeedbackFiltersPassDcThroughTheLowPassAndShelveItDown) {
    EngineContext context;
    context.tempo = 161.4990234375f;
    auto delay = test::makeEffect<Delay>(context, 28);
    // Shelf k = 0.2 scales DC by (1 - k) / (1 + k) = 2/3; the low-pass leaves DC as it is.
    test::setParams(*delay, {{Delay::MIX, 1000},
                             {Delay::FEEDBACK_LEFT, 500},
                             {Delay::LOW_PASS_LEFT, 300},
                             {Delay::SHELF_LEFT, 200},
                             {Delay::TIME_LEFT, 1}});
    const test::StereoSignal y = test::runStereo(
        *delay, std::vector<float>(100 * RENDER_BLOCK, 1.0f), std::vector<float>(1, 0.0f));
    // a = 1 + 0.5 * (2/3) * a
    EXPECT_NEAR(y.left.back(), 1.5f, 1e-5);
}

}  // namespace
}  // namespace lantern
