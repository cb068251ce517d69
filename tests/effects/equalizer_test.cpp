/*
 * Tests the equalizer through the shared harness. Each test builds a unit with makeEqualizer, sets
 * parameters with test::setParams, then compares runMono or runStereo output with values worked
 * out from those parameters. A stage is addressed by adding its index, 0 to 3, to a parameter
 * base. The channel index given to runMono picks which channel's filter state a call uses, so
 * state carries between calls with the same index and stays apart across different indices.
 */
#include "effects/equalizer_unit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/render_block.h"
#include "effect_harness.h"
#include "support/measure.h"

namespace lantern {
namespace {

using Eq = EqualizerUnit;

// Every unit starts from the parameters makeEffect sets, and each test then overrides only the
// ones it needs.
std::unique_ptr<Eq> makeEqualizer(EngineContext& context) {
    return test::makeEffect<Eq>(context, 29);
}

// Stage i (0..3) as a plain gain of `hundredthsDb`; returns its amplitude.
double setGainStage(Eq& eq, int i, int32_t hundredthsDb) {
    // The BIQUAD_GAIN type turns the stage into a flat gain, so the returned amplitude predicts
    // the output exactly: 602 gives 10^(6.02/20) ≈ 2.0 and 954 gives about 3.0.
    test::setParams(eq, {{Eq::STAGE_TYPE + i, BIQUAD_GAIN}, {Eq::STAGE_GAIN + i, hundredthsDb}});
    return std::pow(10.0, hundredthsDb * 0.01 / 20.0);
}

TEST(Equalizer, WithEveryStageOffSerialCopiesAndParallelLeavesOnlyTheDryPart) {
    EngineContext context;
    const std::vector<float> x = test::noise(512);
    for (int32_t type : {0, -1}) {
        auto serial = makeEqualizer(context);
        test::setParams(*serial, {{Eq::MIX, 300}, {Eq::STAGE_TYPE + 1, type}});
        EXPECT_EQ(test::runMono(*serial, x), x) << "serial, stage type " << type;
    }
    auto parallel = makeEqualizer(context);
    // Topology 1 selects parallel, and setting it alone leaves every stage off.
    test::setParams(*parallel, {{Eq::MIX, 300}, {Eq::TOPOLOGY, 1}});
    const std::vector<float> y = test::runMono(*parallel, x);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_FLOAT_EQ(y[i], 0.7f * x[i] + 0.3f * TINY) << i;
}

TEST(Equalizer, TopologyAndMixCombineTheStages) {
    struct Case {
        int32_t topology, mix;
    };
    // In series the stage gains multiply, in parallel they add; the mix blends in the dry signal.
    for (const Case& c : {Case{0, 1000}, Case{1, 1000}, Case{0, 500}, Case{1, 250}}) {
        EngineContext context;
        auto eq = makeEqualizer(context);
        test::setParams(*eq, {{Eq::MIX, c.mix}, {Eq::TOPOLOGY, c.topology}});
        // With stage gains of about 2.0 and 3.0, series gives a wet gain of 6 and parallel gives
        // 5. Mix 500 in series then expects 0.5 * 6 + 0.5 = 3.5, and mix 250 in parallel expects
        // 0.25 * 5 + 0.75 = 2.0.
        const double first = setGainStage(*eq, 0, 602), third = setGainStage(*eq, 2, 954);
        const double wet = c.topology == 0 ? first * third : first + third;
        // Mix is in thousandths, so 1000 is fully wet.
        const double mix = c.mix * 0.001;
        const double expectedGain = mix * wet + (1.0 - mix);
        const std::vector<float> x = test::noise(256);
        const std::vector<float> y = test::runMono(*eq, x);
        for (size_t i = 0; i < x.size(); ++i) {
            // The tolerance scales with the expected gain, so each case allows the same relative
            // error of 1e-5.
            ASSERT_NEAR(y[i], expectedGain * x[i], 1e-5 * expectedGain)
                << "topology " << c.topology << " mix " << c.mix;
        }
    }
}

TEST(Equalizer, ShapesTheSpectrumWithEachChannelIndexOnItsOwnStages) {
    EngineContext context;
    auto eq = makeEqualizer(context);
    // Cookbook peaking +6 dB at 2 kHz reaches +12 dB; a high-pass at 100 Hz removes the hum.
    test::setParams(*eq, {{Eq::MIX, 1000},
                          {Eq::STAGE_TYPE + 0, BIQUAD_COOKBOOK_PEAKING},
                          {Eq::STAGE_FREQUENCY + 0, 2000},
                          {Eq::STAGE_GAIN + 0, 600},
                          {Eq::STAGE_Q + 0, 100},
                          {Eq::STAGE_TYPE + 3, BIQUAD_COOKBOOK_HIGH_PASS},
                          {Eq::STAGE_FREQUENCY + 3, 100},
                          {Eq::STAGE_Q + 3, 71}});
    // The tone and the hum are summed, so a single run measures both the boost and the cut.
    std::vector<float> x = test::sine(16384, 2000.0, 0.1);
    const std::vector<float> hum = test::sine(16384, 20.0, 0.5);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += hum[i];
    const std::vector<float> y = test::runMono(*eq, x, 0);
    // The first 4096 samples are skipped so the filters' start-up transients stay out of the tone
    // measurements.
    const std::span<const float> settled(y.begin() + 4096, y.end());
    EXPECT_NEAR(test::toDb(test::toneAmplitude(settled, 2000.0)), test::toDb(0.1) + 12.0, 0.1);
    // Two octaves and a bit below a second-order high-pass: (20/100)^2.
    EXPECT_NEAR(test::toDb(test::toneAmplitude(settled, 20.0)), test::toDb(0.5 * 0.04), 0.5);

    // Channel index 1 has not run yet: its stages start from rest.
    const std::vector<float> silence(256, 0.0f);
    // Exact zeros show that no state from the run on index 0 leaked into index 1.
    for (float v : test::runMono(*eq, silence, 1))
        ASSERT_EQ(v, 0.0f);
}

TEST(Equalizer, AStereoSignalRunsInOneCallAsEachChannelAloneWould) {
    struct Case {
        int32_t topology, mix;
    };
    for (const Case& c : {Case{0, 1000}, Case{1, 1000}, Case{0, 600}, Case{1, 350}}) {
        SCOPED_TRACE(testing::Message() << "topology " << c.topology << " mix " << c.mix);
        EngineContext context;
        auto stereo = makeEqualizer(context);
        // Both units share one context and get identical parameters. The mono unit processes the
        // left signal on index 0 and the right on index 1, and the stereo unit's single call must
        // match both bit for bit.
        auto mono = makeEqualizer(context);
        // Three stages with one switched off between them.
        for (Eq* eq : {stereo.get(), mono.get()}) {
            test::setParams(*eq, {{Eq::MIX, c.mix},
                                  {Eq::TOPOLOGY, c.topology},
                                  {Eq::STAGE_TYPE + 0, BIQUAD_COOKBOOK_LOW_SHELF},
                                  {Eq::STAGE_FREQUENCY + 0, 200},
                                  {Eq::STAGE_GAIN + 0, 450},
                                  {Eq::STAGE_Q + 0, 80},
                                  {Eq::STAGE_TYPE + 2, BIQUAD_COOKBOOK_PEAKING},
                                  {Eq::STAGE_FREQUENCY + 2, 3000},
                                  {Eq::STAGE_GAIN + 2, -600},
                                  {Eq::STAGE_Q + 2, 200},
                                  {Eq::STAGE_TYPE + 3, BIQUAD_RESONATOR},
                                  {Eq::STAGE_FREQUENCY + 3, 700},
                                  {Eq::STAGE_Q + 3, 300}});
        }
        ASSERT_EQ(stereo->inputChannels(2), 2);
        ASSERT_EQ(stereo->outputChannels(), 2);
        const std::vector<float> left = test::noise(1000, 0.9, 1),
                                 right = test::noise(1000, 0.4, 2);
        const test::StereoSignal y = test::runStereo(*stereo, left, right);
        EXPECT_EQ(y.left, test::runMono(*mono, left, 0));
        EXPECT_EQ(y.right, test::runMono(*mono, right, 1));

        // Offered a mono signal again, it takes one channel per call.
        EXPECT_EQ(stereo->inputChannels(1), 1);
        EXPECT_EQ(stereo->outputChannels(), 1);
    }
}

TEST(Equalizer, MixZeroWritesNothingAndARunawayBlockIsDropped) {
    EngineContext context;
    auto eq = makeEqualizer(context);
    float block[RENDER_BLOCK] = {}, out[RENDER_BLOCK] = {};
    float* in[] = {block};
    float* outs[] = {out};
    // With the parameters makeEffect leaves, processInFrame returns 0, which this test takes as
    // nothing written.
    EXPECT_EQ(processInFrame(*eq, in, outs, 0), 0);

    // Four resonant shelves at +240 dB overflow single precision; the block comes out silent
    // instead of infinite and the stages restart.
    test::setParams(*eq, {{Eq::MIX, 1000}});
    for (int i = 0; i < 4; ++i) {
        // Gain 24000 hundredths is +240 dB per stage, and four stages in series exceed the
        // single-precision range.
        test::setParams(*eq, {{Eq::STAGE_TYPE + i, BIQUAD_COOKBOOK_LOW_SHELF},
                              {Eq::STAGE_FREQUENCY + i, 1000},
                              {Eq::STAGE_GAIN + i, 24000},
                              {Eq::STAGE_Q + i, 100}});
    }
    const std::vector<float> y = test::runMono(*eq, test::sine(512, 50.0));
    for (float v : y)
        ASSERT_TRUE(std::isfinite(v));
    // A zero z1 in stage 0 of channel 0 shows the stages were reset after the block was dropped.
    EXPECT_EQ(eq->stage(0, 0).z1, 0.0f);
}

}  // namespace
}  // namespace lantern
