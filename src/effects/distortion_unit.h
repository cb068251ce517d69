#pragma once

#include <cstdint>

#include "effects/biquad_stage.h"
#include "engine/unit.h"

namespace lantern {

// Waveshaping distortion (type 25): optional noise injection, a tone filter before and after
// one of fourteen curves, and a dry/wet mix. A mono effect: a stereo chain runs it once per
// channel, and each channel index has its own filters, noise and hold registers.
class DistortionUnit : public ProcessingUnit {
  public:
    enum Param {
        MIX = 0,               // weight of the distorted signal; 0 switches the unit off
        DRIVE = 1,             // d: input multiplier of most curves
        OUTPUT_GAIN = 2,       // e: multiplier of the curve output
        BIAS = 3,              // f: offset before the curve; hold period of the sample-and-hold
        SHAPE = 4,             // g: curve parameter
        CURVE = 5,             // a Curve
        PRE_TONE = 6,          // 1 none, below 1 low-pass, above 1 high-pass
        POST_TONE = 7,         // same, after the curve
        NOISE_COLOUR = 8,      // 0 low-passed noise .. 1 band-passed noise
        NOISE_AMOUNT = 9,      // tenths; no noise at 0 or less
        NOISE_FREQUENCY = 10,  // noise filter coefficient 2 sin(value x pi/20)
        NOISE_DAMPING = 11,    // damping 1 - 0.1 * value
        PARAM_COUNT = 24,      // 12..23 are not used
    };

    enum Curve {
        CURVE_WIDE_CLIP = 0,  // clamp to +-100
        CURVE_HARD_CLIP = 1,  // clamp to +-1
        CURVE_ARCTANGENT = 2,
        CURVE_SINE = 3,
        CURVE_FOLD = 4,  // m*o / (o^2 + m): rises to a knee, then falls back
        CURVE_POWER_ARCTANGENT = 5,
        CURVE_RATIONAL = 6,
        CURVE_SOFT_LIMIT = 7,
        CURVE_ASYMMETRIC = 8,
        CURVE_CUBIC = 9,
        CURVE_QUANTIZER = 10,
        CURVE_SAMPLE_AND_HOLD = 11,
        CURVE_EXPONENTIAL = 12,  // expands, inverted polarity
        CURVE_ARTANH = 13,       // expands, polarity kept
        CURVE_COUNT = 14,
    };

    // One channel index's settings (copied from the parameters every block) and state (never
    // cleared: it carries over a seek and a change of curve).
    struct Channel {
        int32_t curve;
        float preTone, postTone;
        float drive, outputGain, bias, shape;
        float holdA, holdB;  // sample-and-hold registers, reloaded every P and P + 1 samples
        int32_t counterA, counterB;
        BiquadStage preLowPass, preHighPass, postLowPass, postHighPass;
        uint32_t noiseSeed;
        float noiseLow, noiseBand;  // state-variable filter of the injected noise
    };

    DistortionUnit(EngineContext& context, Unit* parent);

    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;

  private:
    // Tone filters and curve over one block. Curves outside the table pass the signal through.
    void shape(Channel& channel, const float* source, float* destination);
    void injectNoise(Channel& channel, const float* source, float* destination, double amount);

    Channel channels_[2];
};

}  // namespace lantern
