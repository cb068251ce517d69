#include "effects/distortion_unit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "dsp/block_ops.h"
#include "dsp/random.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "dsp/state_variable.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

using Channel = DistortionUnit::Channel;

// A positive value rounded to eight decimal places, as the curve constants below were first
// written down.
constexpr double toEightPlaces(double x) {
    return static_cast<double>(static_cast<int64_t>(x * 1e8 + 0.5)) / 1e8;
}

// The largest float below 1: the artanh curve's input is kept this far inside its poles.
constexpr double ARTANH_EDGE = toEightPlaces(static_cast<double>(1.0f - 0x1p-24f));
static_assert(ARTANH_EDGE == 0.99999994);
// Scales the arctangent's asymptotes to +-1: 2/pi, as the float nearest it.
constexpr double TWO_OVER_PI = toEightPlaces(static_cast<float>(2.0 / std::numbers::pi));
static_assert(TWO_OVER_PI == 0.63661975);
// The noise filter's coefficient is 2 sin(value x pi/20).
constexpr double NOISE_ANGLE_PER_UNIT = toEightPlaces(std::numbers::pi / 20.0);
static_assert(NOISE_ANGLE_PER_UNIT == 0.15707963);

// The noise filter's states, computed in double and held at the ceiling where settings outside
// its stable range would make them grow.
struct HeldWithinCeiling {
    using Wide = double;
    static float store(double x) { return holdWithinCeiling(static_cast<float>(x)); }
};

// How a curve maps one sample, fixed for a block: the curve S is evaluated at
// o = scale * (x + inner) + outer, and the output is gain * (S(o) - dc). The DC term keeps a
// bias from shifting the output.
struct CurveFrame {
    double scale, inner, outer, gain, dc;
};

// o = d*x + f
CurveFrame driveThenBias(const Channel& c, double dc) {
    return {c.drive, 0.0, c.bias, c.outputGain, dc};
}
// o = x + f
CurveFrame biasOnly(const Channel& c, double dc) {
    return {1.0, 0.0, c.bias, c.outputGain, dc};
}
// o = d*(x + offset)
CurveFrame offsetThenDrive(const Channel& c, double offset, double dc) {
    return {c.drive, offset, 0.0, c.outputGain, dc};
}

template <typename Shape>
void applyCurve(Shape curve, const CurveFrame& frame, const float* source, float* destination) {
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const double o = frame.scale * (source[i] + frame.inner) + frame.outer;
        destination[i] = static_cast<float>(frame.gain * (curve(o) - frame.dc));
    }
}

// The asymmetric curve in a form that cannot divide infinity by infinity: numerator and
// denominator of (e^o - e^(-o(1 + k))) / (e^o + e^(-o)) divided by e^|o|. Its negative side
// grows exponentially while the shape is near 0, so it is held within the ceiling.
double asymmetricCurve(double o, double shape) {
    const double k = std::exp(-shape * std::sqrt(std::fabs(o)));
    if (o >= 0.0) return (1.0 - std::exp(-o * (2.0 + k))) / (1.0 + std::exp(-2.0 * o));
    const double u = -o;
    return holdWithinCeiling((std::exp(-2.0 * u) - std::exp(u * k)) / (std::exp(-2.0 * u) + 1.0));
}

// Steps of 1/2^g of the input, truncated toward zero and limited to +-2^g steps.
void applyQuantizer(const Channel& c, const float* source, float* destination) {
    const double d = c.drive, e = c.outputGain, f = c.bias;
    // The step index is a 32-bit integer, so more than 2^31 steps cannot be told apart.
    const double steps = std::exp2(std::min<double>(c.shape, 31.0));
    const double k = d * steps;
    const double stepSize = e * d / (k + 0.001);
    const double dc = flushTiny(stepSize * truncToInt(k * f));
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const double q = truncToInt(k * (f + source[i]));
        destination[i] = static_cast<float>(stepSize * std::clamp(q, -steps, steps) - dc);
    }
}

// Two hold registers reloaded every P and every P + 1 samples (P = trunc(|f|)), crossfaded by
// the fraction of |f|, so that the average period can lie between whole samples.
void applySampleAndHold(Channel& c, const float* source, float* destination) {
    const double period = std::fabs(static_cast<double>(c.bias));
    const int32_t p = truncToInt(period);
    const double fraction = period - p;
    const double d = c.drive, e = c.outputGain;
    float a = c.holdA, b = c.holdB;
    int32_t countA = c.counterA, countB = c.counterB;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float y = static_cast<float>(d * source[i]);
        if (++countA >= p) {
            a = y;
            countA = 0;
        }
        if (++countB > p) {
            b = y;
            countB = 0;
        }
        destination[i] = static_cast<float>(flushTiny(e * (a + fraction * (b - a))));
    }
    c.holdA = a;
    c.holdB = b;
    c.counterA = countA;
    c.counterB = countB;
}

// Runs the channel's curve from source to destination (they may be the same block).
void applyChannelCurve(Channel& c, const float* source, float* destination) {
    const double d = c.drive, f = c.bias, g = c.shape;
    switch (c.curve) {
        case DistortionUnit::CURVE_WIDE_CLIP:
            return applyCurve([](double o) { return std::clamp(o, -100.0, 100.0); },
                              driveThenBias(c, f), source, destination);
        case DistortionUnit::CURVE_HARD_CLIP:
            return applyCurve([](double o) { return std::clamp(o, -1.0, 1.0); },
                              driveThenBias(c, f), source, destination);
        case DistortionUnit::CURVE_ARCTANGENT: {
            auto curve = [](double o) { return TWO_OVER_PI * std::atan(o); };
            return applyCurve(curve, driveThenBias(c, curve(f)), source, destination);
        }
        case DistortionUnit::CURVE_SINE: {
            auto curve = [](double o) { return std::sin(o); };
            return applyCurve(curve, driveThenBias(c, curve(f)), source, destination);
        }
        case DistortionUnit::CURVE_FOLD: {
            // The knee m must stay positive; a drive that would put it at or below 0 gets the
            // smallest knee the drive parameter can give.
            const double knee = d + 0.01 > 0.0 ? d + 0.01 : 0.001;
            auto curve = [knee](double o) { return knee * o / (o * o + knee); };
            return applyCurve(curve, biasOnly(c, f / (f * f + knee)), source, destination);
        }
        case DistortionUnit::CURVE_POWER_ARCTANGENT: {
            const double p = 1.0 + 10.0 * std::fabs(g);
            auto curve = [p](double o) {
                const double sign = std::signbit(static_cast<float>(o)) ? -1.75 : 1.75;
                return sign * powF(std::atan(powF(std::fabs(o), p)), 1.0 / p);
            };
            return applyCurve(curve, driveThenBias(c, curve(f)), source, destination);
        }
        case DistortionUnit::CURVE_RATIONAL: {
            const double ad = std::fabs(d);
            auto curve = [ad](double o) {
                return o * (std::fabs(o) + ad) / (o * o + ad * std::fabs(o) + 1.0);
            };
            return applyCurve(curve, biasOnly(c, curve(f)), source, destination);
        }
        case DistortionUnit::CURVE_SOFT_LIMIT: {
            const double ag = std::fabs(g);
            auto curve = [ag](double o) { return (1.0 + ag) * o / (1.0 + ag * std::fabs(o)); };
            return applyCurve(curve, driveThenBias(c, curve(f)), source, destination);
        }
        case DistortionUnit::CURVE_ASYMMETRIC: {
            const double ag = std::fabs(g);
            auto curve = [ag](double o) {
                return asymmetricCurve(static_cast<float>(std::clamp<double>(o, -FLT_MAX, FLT_MAX)),
                                       ag);
            };
            return applyCurve(curve, driveThenBias(c, curve(f)), source, destination);
        }
        case DistortionUnit::CURVE_CUBIC: {
            const double b = 1.5 - 0.15 * g, cc = 0.5 - 0.15 * g;
            auto curve = [b, cc](double o) {
                const double x = std::clamp(o, -1.0, 1.0);
                return x * (b - cc * x * x);
            };
            return applyCurve(curve, offsetThenDrive(c, f, std::clamp(d * f, -1.0, 1.0)), source,
                              destination);
        }
        case DistortionUnit::CURVE_QUANTIZER:
            return applyQuantizer(c, source, destination);
        case DistortionUnit::CURVE_SAMPLE_AND_HOLD:
            return applySampleAndHold(c, source, destination);
        case DistortionUnit::CURVE_EXPONENTIAL: {
            // Grows without bound, so its output is held within the ceiling.
            auto curve = [](double v) {
                return holdWithinCeiling((v >= 0.0 ? 1.0 : -1.0) * (1.0 - std::exp(std::fabs(v))));
            };
            return applyCurve(curve, offsetThenDrive(c, -f, 0.0), source, destination);
        }
        case DistortionUnit::CURVE_ARTANH: {
            // Infinite at +-1, so the input is kept just inside.
            auto curve = [](double v) { return atanhF(std::clamp(v, -ARTANH_EDGE, ARTANH_EDGE)); };
            return applyCurve(curve, offsetThenDrive(c, -f, 0.0), source, destination);
        }
        default:
            if (source != destination) blockCopy(source, destination, RENDER_BLOCK);
            return;
    }
}

// The tone filter for a setting other than 1: a low-pass below 1 at tone^2 of half the sample
// rate, a high-pass above 1 at (tone - 1)^2; both also lift the level by 1 dB.
BiquadStage& designTone(BiquadStage& lowPass, BiquadStage& highPass, float tone) {
    // A sample rate of 2 makes the frequency a fraction of half the sample rate.
    constexpr float rate = 2.0f, q = 1.0f, gainDb = 1.0f;
    if (tone < 1.0f) {
        lowPass.design(BIQUAD_LOW_PASS_FIXED_Q, tone * tone, q, gainDb, rate);
        return lowPass;
    }
    const float above = tone - 1.0f;
    highPass.design(BIQUAD_HIGH_PASS_FIXED_Q, above * above, q, gainDb, rate);
    return highPass;
}

}  // namespace

DistortionUnit::DistortionUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(PARAM_COUNT);
}

int DistortionUnit::inputChannels(int) {
    return 1;
}

int DistortionUnit::outputChannels() {
    return 1;
}

void DistortionUnit::injectNoise(Channel& c, const float* source, float* destination,
                                 double amount) {
    const double cutoff = 2.0 * std::sin(params.getFloat(NOISE_FREQUENCY) * NOISE_ANGLE_PER_UNIT);
    const double damping = 1.0 - params.getFloat(NOISE_DAMPING) * 0.1;
    const double colour = params.getFloat(NOISE_COLOUR);
    float low = c.noiseLow, band = c.noiseBand;
    uint32_t seed = c.noiseSeed;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        stateVariableStep<HeldWithinCeiling>(low, band, cutoff, damping, drawBipolarWide(seed));
        destination[i] = static_cast<float>(source[i] + amount * (low + colour * (band - low)));
    }
    c.noiseLow = low;
    c.noiseBand = band;
    c.noiseSeed = seed;
}

void DistortionUnit::shape(Channel& c, const float* source, float* destination) {
    const float* curveInput = source;
    if (c.preTone != 1.0f) {
        designTone(c.preLowPass, c.preHighPass, c.preTone)
            .run(source, destination, RENDER_BLOCK, true);
        curveInput = destination;
    }
    applyChannelCurve(c, curveInput, destination);
    if (c.postTone != 1.0f) {
        designTone(c.postLowPass, c.postHighPass, c.postTone)
            .run(destination, destination, RENDER_BLOCK, true);
    }
}

int DistortionUnit::process(float* const* inputs, float* const* outputs, int channel) {
    if (params.getInt(MIX) == 0) return 0;
    Channel& c = channels_[channel];
    const float* source = inputs[0];
    float* output = outputs[0];

    const double noiseAmount = params.getFloat(NOISE_AMOUNT) * 0.1;
    if (noiseAmount > 0.0) {
        float* noisy = acquireScratchBlock(RENDER_BLOCK, false);
        injectNoise(c, source, noisy, noiseAmount);
        source = noisy;
    }

    c.curve = params.getInt(CURVE);
    c.preTone = params.getFloat(PRE_TONE);
    c.postTone = params.getFloat(POST_TONE);
    c.drive = params.getFloat(DRIVE);
    c.outputGain = params.getFloat(OUTPUT_GAIN);
    c.bias = params.getFloat(BIAS);
    c.shape = params.getFloat(SHAPE);

    // The dry part is the source after noise injection.
    const float mix = params.getFloat(MIX);
    if (mix == 1.0f) {
        shape(c, source, output);
    } else if (source == output) {
        float* wet = acquireScratchBlock(RENDER_BLOCK, false);
        shape(c, source, wet);
        blockCrossfade(wet, output, RENDER_BLOCK, mix);
    } else {
        shape(c, source, output);
        blockCrossfade(source, output, RENDER_BLOCK, 1.0f - mix);
    }
    return 1;
}

}  // namespace lantern
