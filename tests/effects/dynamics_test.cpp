/*
 * Tests DynamicsUnit, made through the factory as type 27 and driven by the harness, with settings
 * in thousandths. The tests cover: output left untouched when the amount is 0 or the detector is
 * unknown; a pure delayed gain at slope 1; the steady-state gain each detector settles to against
 * a closed-form value; expansion silencing the lookahead tail; and separate state for each
 * channel, whether fed as a stereo pair or by channel index.
 */
#include "effects/dynamics_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/render_block.h"
#include "effect_harness.h"

namespace lantern {
namespace {

using Dyn = DynamicsUnit;

std::unique_ptr<Dyn> makeDynamics(EngineContext& context) {
    return test::makeEffect<Dyn>(context, 27);
}

TEST(Dynamics, AmountZeroOrAnUnknownDetectorWritesNothing) {
    // Detector values 3 and −1 fall outside the three detectors used in these tests.
    for (auto [amount, detector] : {std::pair{0, 0}, std::pair{1000, 3}, std::pair{1000, -1}}) {
        EngineContext context;
        auto dyn = makeDynamics(context);
        test::setParams(
            *dyn, {{Dyn::AMOUNT, amount}, {Dyn::DETECTOR, detector}, {Dyn::OUTPUT_GAIN, 1000}});
        float in[RENDER_BLOCK], out[RENDER_BLOCK];
        std::fill_n(in, RENDER_BLOCK, 0.5f);
        // The sentinel 7.0 would be overwritten by any sample the unit writes. A return of 0 tells
        // a chain to pass the input through.
        std::fill_n(out, RENDER_BLOCK, 7.0f);
        float* ins[] = {in};
        float* outs[] = {out};
        EXPECT_EQ(processInFrame(*dyn, ins, outs, 0), 0);
        EXPECT_EQ(out[0], 7.0f);
    }
}

TEST(Dynamics, SlopeOneIsAPureDelayedGain) {
    EngineContext context;
    auto dyn = makeDynamics(context);
    // Lookahead 10 ms = 441 samples; input gain 2, output gain 0.75.
    test::setParams(*dyn, {{Dyn::AMOUNT, 1000},
                           {Dyn::SLOPE, 1000},
                           {Dyn::THRESHOLD, 100},
                           {Dyn::ATTACK, 1},
                           {Dyn::RELEASE, 100},
                           {Dyn::OUTPUT_GAIN, 750},
                           {Dyn::LOOKAHEAD, 100},
                           {Dyn::INPUT_GAIN, 2000}});
    // Noise makes any level-dependent gain visible, since slope 1 must not react to level at all.
    const std::vector<float> x = test::noise(2048);
    const std::vector<float> y = test::runMono(*dyn, x);
    for (size_t i = 0; i < 441; ++i)
        ASSERT_EQ(y[i], 0.0f);
    for (size_t i = 441; i < x.size(); ++i)
        ASSERT_FLOAT_EQ(y[i], x[i - 441] * 2.0f * 0.75f) << i;
}

TEST(Dynamics, EachDetectorSettlesOnASteadyLevelAndCompresses) {
    // A steady 0.8 against threshold 0.2 with slope 0.5: gain (0.8/0.2)^-0.5 = 0.5.
    for (int detector : {Dyn::DETECT_PEAK, Dyn::DETECT_MEAN_SQUARE}) {
        EngineContext context;
        auto dyn = makeDynamics(context);
        test::setParams(*dyn, {{Dyn::AMOUNT, 1000},
                               {Dyn::DETECTOR, detector},
                               {Dyn::THRESHOLD, 200},
                               {Dyn::SLOPE, 500},
                               {Dyn::ATTACK, 5},
                               {Dyn::RELEASE, 200},
                               {Dyn::OUTPUT_GAIN, 1000},
                               {Dyn::INPUT_GAIN, 1000}});
        const std::vector<float> y =
            test::runMono(*dyn, std::vector<float>(344 * RENDER_BLOCK, 0.8f));
        // The expected output is 0.8 · 0.5 = 0.4 once the detector has settled.
        EXPECT_NEAR(y.back(), 0.4f, 1e-4) << "detector " << detector;
    }
    // Proportional release settles where attack * (0.8 - e) = release * e.
    EngineContext context;
    auto dyn = makeDynamics(context);
    test::setParams(*dyn, {{Dyn::AMOUNT, 1000},
                           {Dyn::DETECTOR, Dyn::DETECT_PEAK_PROPORTIONAL_RELEASE},
                           {Dyn::THRESHOLD, 200},
                           {Dyn::SLOPE, 500},
                           {Dyn::ATTACK, 1},
                           {Dyn::RELEASE, 1000},
                           {Dyn::OUTPUT_GAIN, 1000},
                           {Dyn::INPUT_GAIN, 1000}});
    const std::vector<float> y = test::runMono(*dyn, std::vector<float>(344 * RENDER_BLOCK, 0.8f));
    // Per-sample coefficient 1 − 0.001^(1/(t·44100)), falling to 0.001 within time t. Attack 1
    // thousandth is 1 ms, about 44.1 samples, giving ≈ 0.145. Release 1000 is 1 s, giving ≈
    // 1.57e-4.
    const double attack = 1.0 - std::pow(0.001, 1.0 / (0.001 * 44100));
    const double release = 1.0 - std::pow(0.001, 1.0 / (1.0 * 44100));
    // level ≈ 0.8 · 0.145/0.14515 ≈ 0.7991, so the gain (0.7991/0.2)^−0.5 ≈ 0.5003 and the output
    // ≈ 0.4002.
    const double level = 0.8 * attack / (attack + release);
    EXPECT_NEAR(y.back(), 0.8 * std::pow(level / 0.2, -0.5), 1e-4);
}

TEST(Dynamics, ExpansionSilencesTheLookaheadTailOnceTheDetectorHearsSilence) {
    EngineContext context;
    auto dyn = makeDynamics(context);
    // Zero attack and release react at once; with the detector 441 samples ahead the burst's
    // delayed end meets a level of 0, which expansion turns into a gain of 0.
    test::setParams(*dyn, {{Dyn::AMOUNT, 1000},
                           {Dyn::THRESHOLD, 250},
                           {Dyn::SLOPE, 2000},
                           {Dyn::OUTPUT_GAIN, 1000},
                           {Dyn::LOOKAHEAD, 100},
                           {Dyn::INPUT_GAIN, 1000}});
    std::vector<float> x(3000, 0.0f);
    std::fill_n(x.begin(), 1000, 0.5f);
    const std::vector<float> y = test::runMono(*dyn, x);
    // Output i carries input i − 441 while the detector hears input i, still the 0.5 burst up to
    // sample 999.
    for (size_t i = 441; i < 1000; ++i)
        ASSERT_EQ(y[i], 0.5f) << i;  // above the threshold: untouched
    // From sample 1000 the detector hears 0 while the delayed burst is still coming out, so those
    // 441 samples get gain 0.
    for (size_t i = 1000; i < 1441; ++i)
        ASSERT_EQ(y[i], 0.0f) << i;
}

// Each side of a stereo pair, run as a pair or as a mono channel index, gives the bits of a unit
// that hears that side alone.
TEST(Dynamics, ChannelsAreIndependent) {
    EngineContext context;
    // Four units with identical settings. stereo and alone are fed by channel index, pair by
    // runStereo, and aloneLeft holds the left-only reference for pair.
    auto stereo = makeDynamics(context), alone = makeDynamics(context);
    auto pair = makeDynamics(context), aloneLeft = makeDynamics(context);
    for (Dyn* dyn : {stereo.get(), alone.get(), pair.get(), aloneLeft.get()}) {
        test::setParams(*dyn, {{Dyn::AMOUNT, 1000},
                               {Dyn::THRESHOLD, 100},
                               {Dyn::SLOPE, 250},
                               {Dyn::ATTACK, 10},
                               {Dyn::RELEASE, 300},
                               {Dyn::OUTPUT_GAIN, 1000},
                               {Dyn::LOOKAHEAD, 20},
                               {Dyn::INPUT_GAIN, 1000}});
    }
    // Seeds 3 and 4 give different signals at 1.0 and 0.2, so loud state leaking into the quiet
    // side would change its gain.
    const std::vector<float> loud = test::noise(RENDER_BLOCK, 1.0, 3);
    const std::vector<float> quiet = test::noise(RENDER_BLOCK, 0.2, 4);
    std::vector<float> right, reference;
    // Offered two channels, the unit takes both, so runStereo handles the pair in one process call
    // per block.
    ASSERT_EQ(pair->inputChannels(2), 2);
    // Forty blocks let envelope and lookahead state build up, so any state shared between sides
    // would show up as a bit difference.
    for (int block = 0; block < 40; ++block) {
        test::runMono(*stereo, loud, 0);
        right = test::runMono(*stereo, quiet, 1);
        reference = test::runMono(*alone, quiet, 1);
        ASSERT_EQ(right, reference) << "block " << block;
        const test::StereoSignal both = test::runStereo(*pair, loud, quiet);
        ASSERT_EQ(both.left, test::runMono(*aloneLeft, loud, 0)) << "block " << block;
        ASSERT_EQ(both.right, reference) << "block " << block;
    }
}

}  // namespace
}  // namespace lantern
