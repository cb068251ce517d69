/*
 * Turns a filter type, frequency, Q, gain and sample rate into normalised second-order
 * coefficients, and runs one stage over a block. design clamps the frequency and derives the
 * shared DesignInputs, rounding each value to float. coefficientsFor then builds a numerator and a
 * denominator from small polynomial helpers, and design divides all six coefficients by a0. run
 * wraps the stage as a one-stage, one-channel set and hands it to the series or additive runner.
 */
#include "effects/biquad_stage.h"

#include <algorithm>
#include <cmath>

namespace lantern {

namespace {

// A raw design before normalisation: b0..b2 form the numerator and a0..a2 the denominator, and a0
// is only required to be nonzero.
struct Coefficients {
    double b0, b1, b2, a0, a1, a2;
};

// Everything a design needs, derived once from the requested frequency, Q and gain.
struct DesignInputs {
    double w;  // 2*pi*fc/sampleRate, rounded to float
    double t;  // tan(w/2), the prewarped frequency of the bilinear designs, rounded to float
    double a;  // amplitude 10^(gain/20), rounded to float
    double q;
    double s, c;  // sin w and cos w of the cookbook designs, rounded to float
};

// The bilinear transform of s^2 + x*s + 1 on the prewarped frequency: the denominator of the
// resonant designs with x = 1/Q, and the numerator or denominator of the peaks and shelves.
Coefficients bilinearResonance(const DesignInputs& d, double x) {
    const double tt = d.t * d.t;
    // Only b0..b2 are filled; ratio decides whether they become numerator or denominator. Example:
    // at a quarter of the sample rate t = 1, and with x = 2 this gives {4, 0, 0}.
    return {tt + x * d.t + 1.0, 2.0 * (tt - 1.0), tt - x * d.t + 1.0, 0.0, 0.0, 0.0};
}

// Numerator from one polynomial, denominator from another.
Coefficients ratio(const Coefficients& numerator, const Coefficients& denominator) {
    return {numerator.b0,   numerator.b1,   numerator.b2,
            denominator.b0, denominator.b1, denominator.b2};
}

// A numerator over the bilinear denominator s^2 + s/Q + 1.
Coefficients overResonance(const DesignInputs& d, double b0, double b1, double b2) {
    return ratio({b0, b1, b2, 0, 0, 0}, bilinearResonance(d, 1.0 / d.q));
}

// A numerator over the cookbook denominator 1 + alpha, -2c, 1 - alpha.
Coefficients overCookbook(const DesignInputs& d, double b0, double b1, double b2) {
    // alpha = sin w / (2Q), the bandwidth term of every cookbook design.
    const double alpha = d.s * 0.5 / d.q;
    return {b0, b1, b2, 1.0 + alpha, -2.0 * d.c, 1.0 - alpha};
}

// s^2*A + sqrt(2A)*s + 1 on the prewarped frequency: the second-order shelf polynomial.
Coefficients shelfPolynomial(const DesignInputs& d) {
    const double att = d.a * d.t * d.t;
    const double root = std::sqrt(2.0 * d.a) * d.t;
    return {att + root + 1.0, 2.0 * (att - 1.0), att - root + 1.0, 0.0, 0.0, 0.0};
}

Coefficients cookbookShelf(const DesignInputs& d, double sign) {
    // sign +1 gives the low shelf, -1 the high shelf.
    const double a = d.a, c = sign * d.c;
    // beta equals 2 sqrt(A) alpha, the shelf's resonance term.
    const double beta = std::sqrt(a) * d.s / d.q;
    return {a * ((a + 1) - (a - 1) * c + beta),    sign * 2.0 * a * ((a - 1) - (a + 1) * c),
            a * ((a + 1) - (a - 1) * c - beta),    (a + 1) + (a - 1) * c + beta,
            sign * -2.0 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - beta};
}

Coefficients coefficientsFor(int32_t type, const DesignInputs& d) {
    const double a = d.a, t = d.t, w = d.w, c = d.c, s = d.s;
    // At 0 dB A = 1 and k = 0, so both first-order shelves reduce to (w + 1, w - 1) over (w + 1, w
    // - 1), which is unity gain.
    const double k = (a - 1.0) / (a + 1.0);
    const double alpha = s * 0.5 / d.q;
    switch (type) {
        case BIQUAD_SILENCE:
        // design returns early for types outside 0..24, so in practice only the silence case
        // reaches this return.
        default:  // types outside the table never get here
            return {0, 0, 0, 1, 0, 0};
        case BIQUAD_GAIN:
            return {a, 0, 0, 1, 0, 0};
        case BIQUAD_LOW_PASS_FIXED_Q:
        case BIQUAD_LOW_PASS:
        case BIQUAD_LOW_PASS_ALIAS:
            return overResonance(d, a * t * t, 2.0 * a * t * t, a * t * t);
        case BIQUAD_HIGH_PASS_FIXED_Q:
        case BIQUAD_HIGH_PASS:
            return overResonance(d, a, -2.0 * a, a);
        case BIQUAD_LOW_SHELF_FIRST_ORDER:
            return {(1 + k) * w + 1, (1 + k) * w - 1, 0, (1 - k) * w + 1, (1 - k) * w - 1, 0};
        case BIQUAD_HIGH_SHELF_FIRST_ORDER:
            return {a * ((1 - k) * w + 1), a * ((1 - k) * w - 1), 0,
                    (1 + k) * w + 1,       (1 + k) * w - 1,       0};
        case BIQUAD_BAND_PASS:
            return overResonance(d, a * t / d.q, 0.0, -a * t / d.q);
        case BIQUAD_PEAK:
            return ratio(bilinearResonance(d, 1.0 / d.q), bilinearResonance(d, 1.0 / (a * d.q)));
        case BIQUAD_COOKBOOK_LOW_SHELF:
            return cookbookShelf(d, 1.0);
        case BIQUAD_COOKBOOK_PEAKING:
            return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
        case BIQUAD_COOKBOOK_HIGH_SHELF:
            return cookbookShelf(d, -1.0);
        case BIQUAD_COOKBOOK_LOW_PASS:
            return overCookbook(d, a * (1 - c) / 2, a * (1 - c), a * (1 - c) / 2);
        case BIQUAD_COOKBOOK_HIGH_PASS:
            return overCookbook(d, a * (1 + c) / 2, -a * (1 + c), a * (1 + c) / 2);
        case BIQUAD_COOKBOOK_BAND_PASS_PEAK_Q:
            return overCookbook(d, a * s / 2, 0, -a * s / 2);
        case BIQUAD_COOKBOOK_BAND_PASS:
            return overCookbook(d, a * alpha, 0, -a * alpha);
        case BIQUAD_COOKBOOK_NOTCH:
            return overCookbook(d, a, -2 * a * c, a);
        case BIQUAD_COOKBOOK_ALL_PASS:
            return overCookbook(d, a * (1 - alpha), -2 * a * c, a * (1 + alpha));
        case BIQUAD_RESONATOR: {
            // r = e^(-w/(4Q)) is the pole radius and w the pole angle; the clamps keep w and Q
            // positive, so r stays below 1.
            const double r = std::exp(-0.25 * w / d.q);
            return {a, 0, 0, 1, -2 * r * c, r * r};
        }
        case BIQUAD_PEAK_BOOST:
            return ratio(bilinearResonance(d, a / d.q), bilinearResonance(d, 1.0 / d.q));
        case BIQUAD_PEAK_CUT:
            return ratio(bilinearResonance(d, 1.0 / d.q), bilinearResonance(d, a / d.q));
        case BIQUAD_LOW_SHELF:
            return ratio(shelfPolynomial(d), bilinearResonance(d, 1.0 / d.q));
        case BIQUAD_LOW_SHELF_INVERSE:
            return ratio(bilinearResonance(d, 1.0 / d.q), shelfPolynomial(d));
    }
}

}  // namespace

void BiquadStage::design(int32_t newType, float frequency, float q, float gainDb,
                         float sampleRate) {
    type = newType;
    // The new type is stored even when it is out of range, but the coefficients are kept. A stage
    // whose a0 is still 0, meaning it was never designed, becomes a pass-through.
    if (newType < 0 || newType >= BIQUAD_TYPE_COUNT) {
        if (a0 == 0.0f) {
            b0 = a0 = 1.0f;
            b1 = b2 = a1 = a2 = 0.0f;
        }
        return;
    }
    const double rate = sampleRate;
    const double lo = 0.0001 * rate, hi = 0.5 * rate - lo;
    // A clamp without branches: (lo + hi + |f - lo| - |f - hi|) / 2. At 48000 Hz with f = 30000,
    // lo = 4.8 and hi = 23995.2, and the expression gives (24000 + 23990.4) / 2 = 23995.2.
    const double fc = (lo + hi + std::fabs(frequency - lo) - std::fabs(frequency - hi)) * 0.5;

    DesignInputs d;
    // The float nearest 2 pi is used; after the clamp, w lies strictly between 0 and pi.
    d.w = static_cast<float>(static_cast<double>(6.2831855f) * fc / rate);
    d.t = static_cast<float>(std::tan(d.w * 0.5));
    d.a = static_cast<float>(std::pow(10.0, 0.05 * std::clamp(gainDb, -MAX_GAIN_DB, MAX_GAIN_DB)));
    // A NaN Q also fails the test q > 0 and so falls back to MIN_Q.
    d.q = newType == BIQUAD_LOW_PASS_FIXED_Q || newType == BIQUAD_HIGH_PASS_FIXED_Q ? 0.707
          : q > 0.0f                                                                ? q
                                                                                    : MIN_Q;
    d.s = static_cast<float>(std::sin(d.w));
    d.c = static_cast<float>(std::cos(d.w));

    const Coefficients k = coefficientsFor(newType, d);
    // The divisor is a0 rounded to float, and each coefficient is also rounded to float before it
    // is scaled.
    const double scale = 1.0 / static_cast<float>(k.a0);
    // z1 and z2 are left untouched here, so retuning the filter does not reset its state.
    a0 = 1.0f;
    a1 = static_cast<float>(static_cast<float>(k.a1) * scale);
    a2 = static_cast<float>(static_cast<float>(k.a2) * scale);
    b0 = static_cast<float>(static_cast<float>(k.b0) * scale);
    b1 = static_cast<float>(static_cast<float>(k.b1) * scale);
    b2 = static_cast<float>(static_cast<float>(k.b2) * scale);
}

void BiquadStage::run(const float* input, float* output, int count, bool overwrite) {
    BiquadChannels one;
    // The stage is placed as section 0 of channel 0. Passing &input and &output makes one-element
    // channel arrays.
    one.section[0][0] = this;
    one.stages = 1;
    if (overwrite) {
        runBiquadsInSeries(one, &input, &output, count);
    } else {
        runBiquadsAdded(one, &input, &output, count);
    }
}

}  // namespace lantern
