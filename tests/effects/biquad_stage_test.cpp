/*
 * Tests BiquadStage designs by building each one at 44.1 kHz, driving it with a unit impulse and
 * taking the magnitude of the response's DFT at one frequency as its linear gain, compared in dB.
 * Other tests compare the coefficients of two designs directly to show frequency and Q clamping,
 * fixed-Q types and aliases. Further tests cover types outside the design table, additive output
 * when not overwriting, and filter state that survives a redesign.
 */
#include "effects/biquad_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "effect_harness.h"
#include "support/measure.h"

namespace lantern {
namespace {

constexpr double RATE = 44100.0;
constexpr double NYQUIST = RATE / 2;

// The 16384-sample default gives the designs tested here time to decay, so the finite sum in
// gainAt stands for the full response. The final true makes run write y rather than add to it, as
// the additive test below shows.
std::vector<float> impulseResponse(BiquadStage& stage, size_t length = 16384) {
    std::vector<float> x = test::impulse(length), y(length);
    stage.run(x.data(), y.data(), static_cast<int>(length), true);
    return y;
}

// A fresh stage per call, so no filter state carries from one case into the next.
std::vector<float> impulseResponse(int type, double frequency, double q, double gainDb) {
    BiquadStage stage;
    stage.design(type, static_cast<float>(frequency), static_cast<float>(q),
                 static_cast<float>(gainDb), static_cast<float>(RATE));
    return impulseResponse(stage);
}

// |H| at `frequency`: the DFT of the impulse response, which has decayed within its length.
double gainAt(const std::vector<float>& response, double frequency) {
    // Radians per sample: 1000 Hz gives 2π·1000/44100 ≈ 0.1425. At 0 Hz every term has phase 0, so
    // the sum is the plain DC sum of the response. At NYQUIST w is π and the terms alternate in
    // sign.
    const double w = 2.0 * std::numbers::pi * frequency / RATE;
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < response.size(); ++n)
        sum += static_cast<double>(response[n]) * std::polar(1.0, -w * static_cast<double>(n));
    // Only the magnitude is kept and the phase is dropped, which is why the all-pass rows can
    // expect a flat gain.
    return std::abs(sum);
}

// One row per check: the design type and the Q it gets in place of the shared q, where to measure
// and what linear gain to expect.
struct ResponseCase {
    int type;
    double q;
    double at;        // where the gain is measured
    double expected;  // linear gain there
    const char* what;
};

TEST(BiquadStage, MeasuredGainsMatchEachDesignAtItsStatedFrequency) {
    const double fc = 1000.0, q = 2.0, gainDb = 6.0;
    // Linear gain for 6 dB: 10^(6/20) ≈ 1.995. Rows expecting a·a, about 3.98, are the cookbook
    // designs that apply the gain twice, 12 dB.
    const double a = std::pow(10.0, gainDb / 20.0);
    const double w = 2.0 * std::numbers::pi * fc / RATE;
    // r only feeds the resonator row: with w ≈ 0.1425 and q = 2, r = exp(−0.0178) ≈ 0.982. That
    // row expects a divided by 1 − 2r·cos w + r², the squared distance |1 − r·e^{jw}|².
    const double r = std::exp(-0.25 * w / q);
    // Resonance rows expect a·q at fc, for example 1.995·2 ≈ 3.99, and fixed-Q corners expect
    // a·0.707. Cases that repeat a type at other frequencies check both its passband and its
    // corner.
    const ResponseCase cases[] = {
        {BIQUAD_GAIN, q, 5000.0, a, "plain gain"},
        {BIQUAD_LOW_PASS_FIXED_Q, 3.0, 0.0, a, "low-pass passband"},
        {BIQUAD_LOW_PASS_FIXED_Q, 3.0, fc, a * 0.707, "low-pass corner ignores Q"},
        {BIQUAD_HIGH_PASS_FIXED_Q, 3.0, NYQUIST, a, "high-pass passband"},
        {BIQUAD_HIGH_PASS_FIXED_Q, 3.0, fc, a * 0.707, "high-pass corner ignores Q"},
        {BIQUAD_LOW_SHELF_FIRST_ORDER, q, 0.0, a, "first-order low shelf"},
        {BIQUAD_HIGH_SHELF_FIRST_ORDER, q, NYQUIST, a, "first-order high shelf"},
        {BIQUAD_LOW_PASS, q, 0.0, a, "low-pass passband"},
        {BIQUAD_LOW_PASS, q, fc, a * q, "low-pass resonance"},
        {BIQUAD_HIGH_PASS, q, NYQUIST, a, "high-pass passband"},
        {BIQUAD_HIGH_PASS, q, fc, a * q, "high-pass resonance"},
        {BIQUAD_BAND_PASS, q, fc, a, "band-pass centre"},
        {BIQUAD_PEAK, q, fc, a, "peak centre"},
        {BIQUAD_PEAK, q, 0.0, 1.0, "peak away from the centre"},
        {BIQUAD_COOKBOOK_LOW_SHELF, q, 0.0, a * a, "cookbook low shelf: twice the dB"},
        {BIQUAD_COOKBOOK_PEAKING, q, fc, a * a, "cookbook peaking: twice the dB"},
        {BIQUAD_COOKBOOK_HIGH_SHELF, q, NYQUIST, a * a, "cookbook high shelf: twice the dB"},
        {BIQUAD_COOKBOOK_LOW_PASS, q, 0.0, a, "cookbook low-pass passband"},
        {BIQUAD_COOKBOOK_LOW_PASS, q, fc, a * q, "cookbook low-pass resonance"},
        {BIQUAD_COOKBOOK_HIGH_PASS, q, NYQUIST, a, "cookbook high-pass passband"},
        {BIQUAD_COOKBOOK_BAND_PASS_PEAK_Q, q, fc, a * q, "band-pass with peak gain Q"},
        {BIQUAD_COOKBOOK_BAND_PASS, q, fc, a, "band-pass with peak gain 1"},
        {BIQUAD_COOKBOOK_NOTCH, q, 0.0, a, "notch passband"},
        {BIQUAD_COOKBOOK_ALL_PASS, q, 300.0, a, "all-pass"},
        {BIQUAD_COOKBOOK_ALL_PASS, q, 9000.0, a, "all-pass"},
        {BIQUAD_RESONATOR, q, 0.0, a / (1.0 - 2.0 * r * std::cos(w) + r * r), "resonator"},
        {BIQUAD_LOW_PASS_ALIAS, q, fc, a * q, "low-pass alias"},
        {BIQUAD_PEAK_BOOST, q, fc, a, "peak boost"},
        {BIQUAD_PEAK_CUT, q, fc, 1.0 / a, "peak cut"},
        {BIQUAD_LOW_SHELF, q, 0.0, a, "second-order low shelf"},
        {BIQUAD_LOW_SHELF, q, NYQUIST, 1.0, "second-order low shelf, high end"},
        {BIQUAD_LOW_SHELF_INVERSE, q, 0.0, 1.0 / a, "inverse low shelf"},
    };
    // Every row is designed at fc = 1000 Hz and 6 dB with its own Q. A 0.1 dB tolerance allows
    // roughly 1.2% error in linear gain.
    for (const ResponseCase& c : cases) {
        const double measured = gainAt(impulseResponse(c.type, fc, c.q, gainDb), c.at);
        EXPECT_NEAR(test::toDb(measured), test::toDb(c.expected), 0.1)
            << "type " << c.type << " (" << c.what << ") at " << c.at << " Hz";
    }
}

TEST(BiquadStage, NotchRemovesItsCentreAndSilenceRemovesEverything) {
    // At 0 dB a notch centre must fall below 1e-4, that is under −80 dB.
    EXPECT_LT(gainAt(impulseResponse(BIQUAD_COOKBOOK_NOTCH, 1000.0, 2.0, 0.0), 1000.0), 1e-4);
    // The silence type must give exact zeros for every sample, even with a 6 dB gain requested.
    for (float y : impulseResponse(BIQUAD_SILENCE, 1000.0, 2.0, 6.0))
        ASSERT_EQ(y, 0.0f);
}

// Float coefficients are compared within a few ULPs. a0 must be exactly 1, so both designs are
// normalised the same way.
void expectSameCoefficients(const BiquadStage& a, const BiquadStage& b, const char* what) {
    EXPECT_FLOAT_EQ(a.b0, b.b0) << what;
    EXPECT_FLOAT_EQ(a.b1, b.b1) << what;
    EXPECT_FLOAT_EQ(a.b2, b.b2) << what;
    EXPECT_FLOAT_EQ(a.a1, b.a1) << what;
    EXPECT_FLOAT_EQ(a.a2, b.a2) << what;
    EXPECT_EQ(a.a0, 1.0f) << what;
}

// Defaults of Q 0.8 and 3 dB at 44.1 kHz, so calls can vary only the parameter under test.
BiquadStage designed(int type, float frequency, float q = 0.8f, float gainDb = 3.0f) {
    BiquadStage stage;
    stage.design(type, frequency, q, gainDb, 44100.0f);
    return stage;
}

TEST(BiquadStage, DesignsThatShareCoefficients) {
    // Frequencies are clamped to 0.0001 and 0.4999 of the sample rate.
    expectSameCoefficients(designed(BIQUAD_COOKBOOK_LOW_PASS, 0.0f),
                           designed(BIQUAD_COOKBOOK_LOW_PASS, 4.41f), "below 4.41 Hz");
    // A negative frequency lands on the same 4.41 Hz floor, 0.0001 × 44100.
    expectSameCoefficients(designed(BIQUAD_COOKBOOK_LOW_PASS, -50.0f),
                           designed(BIQUAD_COOKBOOK_LOW_PASS, 4.41f), "negative frequency");
    // 22045.59 Hz is 0.4999 × 44100, the ceiling.
    expectSameCoefficients(designed(BIQUAD_COOKBOOK_LOW_PASS, 30000.0f),
                           designed(BIQUAD_COOKBOOK_LOW_PASS, 22045.59f), "above 22,045.59 Hz");
    // 5 Hz is just above the floor and must design differently, so frequencies above the floor are
    // not pulled to it.
    EXPECT_NE(designed(BIQUAD_COOKBOOK_LOW_PASS, 5.0f).b0,
              designed(BIQUAD_COOKBOOK_LOW_PASS, 4.41f).b0);
    // The fixed-Q designs use 0.707 whatever Q is given.
    expectSameCoefficients(designed(BIQUAD_LOW_PASS_FIXED_Q, 800.0f, 5.0f),
                           designed(BIQUAD_LOW_PASS, 800.0f, 0.707f), "low-pass Q");
    expectSameCoefficients(designed(BIQUAD_HIGH_PASS_FIXED_Q, 800.0f, 0.1f),
                           designed(BIQUAD_HIGH_PASS, 800.0f, 0.707f), "high-pass Q");
    // BIQUAD_LOW_PASS_ALIAS must design exactly as BIQUAD_LOW_PASS.
    expectSameCoefficients(designed(BIQUAD_LOW_PASS, 800.0f),
                           designed(BIQUAD_LOW_PASS_ALIAS, 800.0f), "types 6 and 20");
    // A Q at or below 0 becomes the smallest Q.
    expectSameCoefficients(designed(BIQUAD_PEAK, 800.0f, 0.0f),
                           designed(BIQUAD_PEAK, 800.0f, BiquadStage::MIN_Q), "Q of 0");
}

// Type 25 is outside the table. A fresh stage given it passes noise through unchanged.
TEST(BiquadStage, TypesOutsideTheTableKeepTheirCoefficientsOrPassThrough) {
    BiquadStage fresh;
    fresh.design(25, 1000.0f, 1.0f, 6.0f, 44100.0f);
    const std::vector<float> x = test::noise(256);
    std::vector<float> y(x.size());
    fresh.run(x.data(), y.data(), 256, true);
    EXPECT_EQ(y, x);

    BiquadStage retyped = designed(BIQUAD_COOKBOOK_LOW_PASS, 1000.0f);
    // An already designed stage given an unknown type records that type but keeps its previous
    // coefficients.
    retyped.design(-3, 5000.0f, 1.0f, 6.0f, 44100.0f);
    EXPECT_EQ(retyped.type, -3);
    expectSameCoefficients(retyped, designed(BIQUAD_COOKBOOK_LOW_PASS, 1000.0f), "kept");
}

TEST(BiquadStage, AddsWhenNotOverwritingAndKeepsStateAcrossRedesigns) {
    // 20·log10(3) dB makes the gain type multiply by exactly 3.
    BiquadStage stage = designed(BIQUAD_GAIN, 1000.0f, 1.0f, 20.0f * std::log10(3.0f));
    std::vector<float> x = {1.0f, -2.0f, 0.5f, 0.25f}, y = {10.0f, 10.0f, 10.0f, 10.0f};
    // With false the output is added to y, so each sample becomes 10 + 3x.
    stage.run(x.data(), y.data(), 4, false);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_FLOAT_EQ(y[i], 10.0f + 3.0f * x[i]);

    // A low-pass retuned mid-signal continues from its state: the output stays continuous.
    BiquadStage lowPass = designed(BIQUAD_COOKBOOK_LOW_PASS, 200.0f, 0.7f, 0.0f);
    std::vector<float> ones(512, 1.0f), out(512);
    lowPass.run(ones.data(), out.data(), 512, true);
    // The last output of a 512-sample step through a 200 Hz low-pass.
    const float settled = out.back();
    lowPass.design(BIQUAD_COOKBOOK_LOW_PASS, 300.0f, 0.7f, 0.0f, 44100.0f);
    lowPass.run(ones.data(), out.data(), 1, true);
    // The redesign keeps the stage's sample history, so the first output at 300 Hz stays within
    // 0.01 of the last output at 200 Hz. Clearing that history would restart the step response.
    EXPECT_NEAR(out[0], settled, 0.01f);
}

}  // namespace
}  // namespace lantern
