/*
 * Tests DistortionUnit, made through the effect factory and run block by block by the harness.
 * Each setup stores mix, curve, drive, gain, bias and shape in thousandths, with both tone
 * parameters at 1000. The tests check single samples against each curve's formula, finite output
 * at the curves' singular settings, quantizer steps and sample-and-hold registers. They also check
 * the tone filters' gains, dry/wet mixing also with in-place buffers, and a noise source that is
 * the same for both channel indexes and does not move while the mix is 0.
 */
#include "effects/distortion_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "dsp/render_block.h"
#include "effect_harness.h"
#include "runtime/memory.h"
#include "support/measure.h"

namespace lantern {
namespace {

using Dist = DistortionUnit;

// 25 is the distortion factory type id, as in the EFFECTS table of the effect units tests.
std::unique_ptr<Dist> makeDistortion(EngineContext& context) {
    return test::makeEffect<Dist>(context, 25);
}

// Drive, output gain, bias and shape in thousandths, as stored.
struct Settings {
    int32_t curve, drive, gain, bias, shape;
};

// Mix 1000 is fully wet. Tone at 1000 on both sides must leave the signal unfiltered, since the
// curve rows expect their exact formulas.
std::unique_ptr<Dist> makeCurve(EngineContext& context, const Settings& s, int32_t mix = 1000) {
    auto dist = makeDistortion(context);
    test::setParams(*dist, {{Dist::MIX, mix},
                            {Dist::CURVE, s.curve},
                            {Dist::DRIVE, s.drive},
                            {Dist::OUTPUT_GAIN, s.gain},
                            {Dist::BIAS, s.bias},
                            {Dist::SHAPE, s.shape},
                            {Dist::PRE_TONE, 1000},
                            {Dist::POST_TONE, 1000}});
    return dist;
}

// The output for one input sample through a fresh unit.
float shapeOne(const Settings& s, float x) {
    // A new context and unit on every call, so no held or filtered state carries between cases.
    EngineContext context;
    auto dist = makeCurve(context, s);
    // The unit has seen x for a whole block by the time the last sample is read, so register
    // reloads within the block have happened.
    return test::runMono(*dist, std::vector<float>(RENDER_BLOCK, x))[RENDER_BLOCK - 1];
}

TEST(Distortion, CurvesMapSamplesByTheirFormulas) {
    const double pi = std::numbers::pi;
    // o is the driven input and g the shape. k = e^{−g·√|o|} scales the negative exponent, so with
    // g = 0, k is 1 and the numerator becomes e^o − e^{−2o}.
    auto asymmetric = [](double o, double g) {
        const double k = std::exp(-g * std::sqrt(std::fabs(o)));
        return (std::exp(o) - std::exp(-o * (1 + k))) / (std::exp(o) + std::exp(-o));
    };
    struct Case {
        Settings settings;
        float x;
        double expected;
    };
    // Expected values are output gain times the curve of drive·x + bias, less the bias term. Wide
    // clip with drive 2, gain 0.5 and bias 0.25 at 60 drives to 120.25, clips to 100 and gives
    // 0.5·(100 − 0.25) = 49.875. Arctangent at 1 expects 0.5, atan(1) scaled by 2/π. The fold rows
    // fit m·v/(v²+m) with v = x + bias and knee m = drive + 0.01: drive 0.49 gives m = 0.5, so
    // bias 0.5 gives 0.25/0.75 less 0.5/0.75.
    const Case cases[] = {
        {{Dist::CURVE_WIDE_CLIP, 2000, 500, 250, 0}, 60.0f, 0.5 * (100.0 - 0.25)},
        {{Dist::CURVE_HARD_CLIP, 1000, 1000, 0, 0}, 2.0f, 1.0},
        {{Dist::CURVE_HARD_CLIP, 1000, 1000, 0, 0}, -3.0f, -1.0},
        {{Dist::CURVE_HARD_CLIP, 1000, 1000, 0, 0}, 0.5f, 0.5},
        {{Dist::CURVE_HARD_CLIP, 1000, 1000, 500, 0}, 0.0f, 0.0},  // the bias is taken out again
        {{Dist::CURVE_ARCTANGENT, 1000, 1000, 0, 0}, 1.0f, 0.5},
        {{Dist::CURVE_ARCTANGENT, 1000, 2000, 300, 0}, 0.0f, 0.0},
        {{Dist::CURVE_SINE, 1000, 1000, 0, 0}, 0.5f, std::sin(0.5)},
        {{Dist::CURVE_FOLD, 990, 1000, 0, 0}, 1.0f, 0.5},  // knee m = 1
        // A drive that would put the knee at or below 0 gets the smallest knee, 0.001.
        {{Dist::CURVE_FOLD, -500, 1000, 0, 0}, 0.5f, 0.001 * 0.5 / (0.25 + 0.001)},
        // Its DC term f / (f^2 + m) is not the curve's value at the bias.
        {{Dist::CURVE_FOLD, 490, 1000, 500, 0}, 0.0f, 0.25 / 0.75 - 0.5 / 0.75},
        {{Dist::CURVE_POWER_ARCTANGENT, 1000, 1000, 0, 0}, -1.0f, -1.75 * pi / 4},
        {{Dist::CURVE_POWER_ARCTANGENT, 1000, 1000, 0, 100}, 1.0f, 1.75 * std::pow(pi / 4, 0.5)},
        {{Dist::CURVE_RATIONAL, 1000, 1000, 0, 0}, 1.0f, 2.0 / 3.0},
        {{Dist::CURVE_SOFT_LIMIT, 1000, 1000, 0, 1000}, 0.5f, 2.0 * 0.5 / 1.5},
        {{Dist::CURVE_ASYMMETRIC, 1000, 1000, 0, 1000}, 1.0f, asymmetric(1.0, 1.0)},
        {{Dist::CURVE_ASYMMETRIC, 2000, 1000, 0, 500}, -0.75f, asymmetric(-1.5, 0.5)},
        {{Dist::CURVE_CUBIC, 1000, 1000, 0, 0}, 0.5f, 1.5 * 0.5 - 0.5 * 0.125},
        {{Dist::CURVE_CUBIC, 1000, 1000, 0, 0}, 3.0f, 1.0},
        {{Dist::CURVE_CUBIC, 1000, 1000, 0, 3000}, 1.0f, 1.0},  // 1 at c = 1 for any shape
        {{Dist::CURVE_EXPONENTIAL, 1000, 1000, 0, 0}, 0.5f, 1.0 - std::exp(0.5)},
        {{Dist::CURVE_EXPONENTIAL, 1000, 1000, 0, 0}, -0.5f, std::exp(0.5) - 1.0},
        {{Dist::CURVE_ARTANH, 1000, 1000, 0, 0}, 0.5f, std::atanh(0.5)},
        {{Dist::CURVE_ARTANH, 1000, 1000, 250, 0}, 0.75f, std::atanh(0.5)},
        {{Dist::CURVE_ARTANH, 1000, 1000, 0, 0}, 2.0f, std::atanh(0.99999994)},
        {{Dist::CURVE_COUNT, 1000, 3000, 0, 0}, 0.3f, 0.3},  // unknown curves pass through
        {{-1, 1000, 3000, 0, 0}, 0.3f, 0.3},
    };
    // The tolerance is 2e-6 absolute below magnitude 1 and relative above it, to suit large
    // results such as the wide clip's 49.875.
    for (const Case& c : cases) {
        EXPECT_NEAR(shapeOne(c.settings, c.x), c.expected,
                    2e-6 * std::max(1.0, std::fabs(c.expected)))
            << "curve " << c.settings.curve << " at " << c.x;
    }
}

TEST(Distortion, SettingsAtTheCurvesSingularitiesStayFinite) {
    // Each row sits on a pole, an overflow or a clamp of its curve. INT_MAX and INT_MIN are read
    // in thousandths, so they stand for about ±2.1 million.
    const Settings singular[] = {
        {Dist::CURVE_QUANTIZER, 0, 1000, 0, INT_MAX},    // 2^g steps of 0 drive
        {Dist::CURVE_QUANTIZER, -1, 1000, 0, 0},         // next to the step size's pole
        {Dist::CURVE_ASYMMETRIC, INT_MAX, 1000, 0, 0},   // e^o over e^o
        {Dist::CURVE_ASYMMETRIC, INT_MAX, 1000, 0, 1},   // an exponential negative side
        {Dist::CURVE_EXPONENTIAL, INT_MAX, 1000, 0, 0},  // e^|v|
        {Dist::CURVE_ARTANH, 1000, INT_MAX, 0, 0},       // the poles at +-1
        {Dist::CURVE_FOLD, INT_MIN, INT_MAX, 0, 0},      // a knee below 0
        {Dist::CURVE_POWER_ARCTANGENT, INT_MAX, INT_MAX, INT_MIN, INT_MAX},
        {Dist::CURVE_SAMPLE_AND_HOLD, INT_MAX, INT_MAX, INT_MIN, 0},
    };
    // Four blocks of a ramp from −2 toward 2 sweep the input across the curves' poles at ±1 and
    // their turning point at 0.
    std::vector<float> ramp(4 * RENDER_BLOCK);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -2.0f + 4.0f * static_cast<float>(i) / ramp.size();  // passes -1, 0 and 1
    for (const Settings& s : singular) {
        EngineContext context;
        auto dist = makeCurve(context, s);
        for (float y : test::runMono(*dist, ramp))
            ASSERT_TRUE(std::isfinite(y)) << "curve " << s.curve;
    }
}

TEST(Distortion, QuantizerGivesEightStepsPerUnitTruncatedAndLimited) {
    EngineContext context;
    // Shape 3000 gives 2^3 = 8 steps per unit.
    auto dist = makeCurve(context, {Dist::CURVE_QUANTIZER, 1000, 1000, 0, 3000});
    std::vector<float> ramp(1024);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -1.5f + 3.0f * static_cast<float>(i) / ramp.size();
    const std::vector<float> y = test::runMono(*dist, ramp);
    // Step size e*d/(k + 0.001) with k = 8.
    for (size_t i = 0; i < ramp.size(); ++i) {
        // Input −1.5 gives trunc(−12), clamped to −8, so the output is −8/8.001 ≈ −0.99988. Inputs
        // between −0.125 and 0.125 truncate to step 0.
        const double step = std::clamp(std::trunc(8.0 * ramp[i]), -8.0, 8.0);
        ASSERT_NEAR(y[i], step / 8.001, 1e-6) << ramp[i];
    }
}

// Bias 4000, that is 4.0, outputs register A alone, and 4500 outputs the even blend of A and B.
// Both registers start at 0, so the first outputs are 0 until each register first loads.
TEST(Distortion, SampleAndHoldReloadsEveryFourAndFiveSamplesAndBlendsThem) {
    for (int32_t bias : {4000, 4500}) {
        EngineContext context;
        auto dist = makeCurve(context, {Dist::CURVE_SAMPLE_AND_HOLD, 1000, 1000, bias, 0});
        std::vector<float> ramp(3 * RENDER_BLOCK);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = 0.001f * static_cast<float>(i + 1);
        const std::vector<float> y = test::runMono(*dist, ramp);
        float a = 0.0f, b = 0.0f;
        for (size_t n = 0; n < ramp.size(); ++n) {
            if ((n + 1) % 4 == 0) a = ramp[n];  // register A: every 4th sample
            if ((n + 1) % 5 == 0) b = ramp[n];  // register B: every 5th sample
            const float expected = bias == 4000 ? a : 0.5f * (a + b);
            ASSERT_FLOAT_EQ(y[n], expected) << "bias " << bias << " sample " << n;
        }
    }
}

// The pass points imply a low-pass for tone 500 on the input side and a high-pass for 1500 on the
// output side. Both are checked at 0.25 × 22050 = 5512.5 Hz.
TEST(Distortion, ToneSettingsFilterAtAQuarterOfNyquistAndLiftOneDecibel) {
    struct Case {
        Dist::Param where;
        int32_t tone;
        double passFrequency;
    };
    const double corner = 0.25 * 22050.0;
    for (const Case& c : {Case{Dist::PRE_TONE, 500, 200.0}, Case{Dist::POST_TONE, 1500, 21000.0}}) {
        for (double frequency : {c.passFrequency, corner}) {
            EngineContext context;
            auto dist = makeCurve(context, {Dist::CURVE_HARD_CLIP, 1000, 1000, 0, 0});
            test::setParams(*dist, {{c.where, c.tone}});
            // Amplitude 0.25 keeps the hard clip in its linear range, so only the filter shapes
            // the tone.
            const std::vector<float> y = test::runMono(*dist, test::sine(16384, frequency, 0.25));
            // The amplitude is measured over samples 4096 to 12287, skipping the filter's
            // start-up.
            const double gainDb =
                test::toDb(test::toneAmplitude(std::span(y).subspan(4096, 8192), frequency) / 0.25);
            // The fixed Q of 0.707 is also the gain at the corner.
            const double expected = frequency == corner ? 1.0 + test::toDb(0.707) : 1.0;
            EXPECT_NEAR(gainDb, expected, 0.05)
                << "tone " << c.tone << " at " << frequency << " Hz";
        }
    }
}

TEST(Distortion, MixBlendsWithTheDrySignalAlsoInPlace) {
    EngineContext context;
    auto dist = makeCurve(context, {Dist::CURVE_HARD_CLIP, 1000, 1000, 0, 0}, 250);
    // Hard clip turns 2 into 1 wet, so mix 0.25 gives 0.25·1 + 0.75·2 = 1.75.
    EXPECT_FLOAT_EQ(test::runMono(*dist, std::vector<float>(RENDER_BLOCK, 2.0f))[0], 0.25f + 1.5f);

    AlignedArray<float> block(RENDER_BLOCK);
    std::fill_n(block.data(), RENDER_BLOCK, 2.0f);
    // Input and output are the same buffer. The result must still blend with the dry 2, so the
    // unit has to read each dry sample before overwriting it. The return value of 1 reports the
    // block as written.
    float* same[] = {block.data()};
    EXPECT_EQ(processInFrame(*dist, same, same, 0), 1);
    EXPECT_FLOAT_EQ(block[0], 0.25f + 1.5f);
}

TEST(Distortion, NoiseIsTheSameInBothChannelsAndHoldsStillWhileOff) {
    EngineContext context;
    auto dist = makeCurve(context, {Dist::CURVE_HARD_CLIP, 1000, 1000, 0, 0});
    // A twin unit with the same settings from the same context is never muted. It gives the noise
    // sequence a unit produces without any muted blocks before it.
    auto reference = makeCurve(context, {Dist::CURVE_HARD_CLIP, 1000, 1000, 0, 0});
    for (Dist* d : {dist.get(), reference.get()}) {
        test::setParams(*d, {{Dist::NOISE_AMOUNT, 1000},
                             {Dist::NOISE_FREQUENCY, 1000},
                             {Dist::NOISE_DAMPING, 1000},
                             {Dist::NOISE_COLOUR, 500}});
    }
    const std::vector<float> silence(4 * RENDER_BLOCK, 0.0f);

    // Switched off, the unit is not even a noise source: its generator does not move.
    test::setParams(*dist, {{Dist::MIX, 0}});
    // Mix 0 must give exact silence. Matching the reference afterwards shows the noise generator
    // did not advance during those four muted blocks.
    EXPECT_EQ(test::runMono(*dist, silence), silence);
    test::setParams(*dist, {{Dist::MIX, 1000}});

    const std::vector<float> left = test::runMono(*dist, silence, 0);
    const std::vector<float> right = test::runMono(*dist, silence, 1);
    EXPECT_EQ(left, right);
    EXPECT_EQ(left, test::runMono(*reference, silence, 0));
    // A floor on RMS makes sure the noise settings actually produced a signal, so the equality
    // checks are not comparing silence.
    EXPECT_GT(test::rms(left), 0.001);
}

}  // namespace
}  // namespace lantern
