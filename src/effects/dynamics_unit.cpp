#include "effects/dynamics_unit.h"

#include <algorithm>
#include <cmath>

#include "dsp/curve_math.h"
#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr uint32_t LINE_MASK = DynamicsUnit::LINE_LENGTH - 1;

// Everything the per-sample loop needs, derived once per block.
struct GainLaw {
    float attack, release;
    float sign;  // +1 compresses above the threshold, -1 expands below it
    double signedThreshold, inverseThreshold, exponent;
    double wet, dry;
    float inputGain;
    uint32_t delay;
};

// The per-sample smoothing coefficient that closes 99.9 % of a step in `seconds`. A time of 0 or
// less reacts at once.
float timeCoefficient(double seconds, double rate) {
    const double samples = seconds * rate;
    if (!(samples > 0.0)) return 1.0f;
    return static_cast<float>(1.0 - powF(0.001, 1.0 / samples));
}

template <int DETECTOR>
float detect(float& envelope, float x, const GainLaw& law) {
    if constexpr (DETECTOR == DynamicsUnit::DETECT_PEAK_PROPORTIONAL_RELEASE) {
        const float a = std::fabs(x);
        envelope = static_cast<float>(
            envelope + static_cast<double>(law.attack) * std::max(a - envelope, 0.0f) -
            static_cast<double>(law.release) * envelope);
        return envelope;
    } else {
        const float a = DETECTOR == DynamicsUnit::DETECT_PEAK ? std::fabs(x) : x * x;
        const float coefficient = a > envelope ? law.attack : law.release;
        envelope = static_cast<float>(envelope + static_cast<double>(coefficient) * (a - envelope));
        return DETECTOR == DynamicsUnit::DETECT_PEAK ? envelope : std::sqrt(envelope);
    }
}

// The gain curve over a block of detected levels, applied to the delayed samples: nothing waits
// on anything, inline, with no call into the maths library. One copy serves every detector.
[[gnu::noinline]] void applyGain(const GainLaw& law, const float* levels, const float* delayed,
                                 float* output) {
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const double level = levels[i];
        const double gain = law.sign * level < law.signedThreshold
                                ? 1.0
                                : powCurve(level * law.inverseThreshold, law.exponent);
        output[i] = static_cast<float>(delayed[i] * (gain * law.wet + law.dry));
    }
}

// The detectors follow the signal sample by sample, the channels side by side so that their
// chains overlap; the gain curve then runs over the whole block.
template <int DETECTOR, int CHANNELS>
void runChannels(DynamicsUnit::Channel* channels, const GainLaw& law, const float* const* inputs,
                 float* const* outputs) {
    float levels[CHANNELS][RENDER_BLOCK], delayed[CHANNELS][RENDER_BLOCK];
    float envelope[CHANNELS];
    uint32_t position[CHANNELS];
    for (int c = 0; c < CHANNELS; ++c) {
        envelope[c] = channels[c].envelope;
        position[c] = channels[c].writePosition;
    }
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        for (int c = 0; c < CHANNELS; ++c) {
            const float x = inputs[c][i] * law.inputGain;
            channels[c].line[position[c]] = x;
            levels[c][i] = detect<DETECTOR>(envelope[c], x, law);
            delayed[c][i] = channels[c].line[(position[c] - law.delay) & LINE_MASK];
            position[c] = (position[c] + 1) & LINE_MASK;
        }
    }
    for (int c = 0; c < CHANNELS; ++c) {
        channels[c].envelope = envelope[c];
        channels[c].writePosition = position[c];
        applyGain(law, levels[c], delayed[c], outputs[c]);
    }
}

template <int DETECTOR>
void runDetector(DynamicsUnit::Channel* channels, int count, const GainLaw& law,
                 const float* const* inputs, float* const* outputs) {
    if (count == 2) {
        runChannels<DETECTOR, 2>(channels, law, inputs, outputs);
    } else {
        runChannels<DETECTOR, 1>(channels, law, inputs, outputs);
    }
}

}  // namespace

DynamicsUnit::DynamicsUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(PARAM_COUNT);
}

int DynamicsUnit::inputChannels(int offered) {
    channelCount_ = offered == 2 ? 2 : 1;
    return channelCount_;
}

int DynamicsUnit::outputChannels() {
    return channelCount_;
}

int DynamicsUnit::process(float* const* inputs, float* const* outputs, int channel) {
    const double amount = params.getFloat(AMOUNT);
    if (amount == 0.0) return 0;
    const int detector = params.getInt(DETECTOR);
    if (detector < DETECT_PEAK || detector > DETECT_PEAK_PROPORTIONAL_RELEASE) return 0;

    const double rate = truncToInt(context->sampleRate);
    const double slope = params.getFloat(SLOPE);
    // The threshold must be a positive level; anything at or below 0 counts as the smallest one
    // the parameter can hold.
    const double threshold = params.getInt(THRESHOLD) > 0 ? params.getFloat(THRESHOLD) : 0.001;

    GainLaw law;
    law.sign = slope < 1.0 ? 1.0f : -1.0f;
    law.signedThreshold = threshold * law.sign;
    law.inverseThreshold = 1.0 / threshold;
    law.exponent = slope - 1.0;
    law.attack = timeCoefficient(params.getFloat(ATTACK), rate);
    law.release = timeCoefficient(params.getFloat(RELEASE), rate);
    law.dry = 1.0 - amount;
    law.wet = params.getFloat(OUTPUT_GAIN) * amount;
    law.inputGain = params.getFloat(INPUT_GAIN);
    // Longer lookaheads wrap around the line: the delay used is taken modulo its length.
    law.delay = static_cast<uint32_t>(truncToInt(params.getFloat(LOOKAHEAD) * 0.1 * rate));

    // A stereo signal comes with both channels; a mono one names its channel index.
    const int count = channelCount_;
    Channel* state = &channels_[count == 2 ? 0 : channel];
    switch (detector) {
        case DETECT_PEAK:
            runDetector<DETECT_PEAK>(state, count, law, inputs, outputs);
            break;
        case DETECT_MEAN_SQUARE:
            runDetector<DETECT_MEAN_SQUARE>(state, count, law, inputs, outputs);
            break;
        default:
            runDetector<DETECT_PEAK_PROPORTIONAL_RELEASE>(state, count, law, inputs, outputs);
            break;
    }
    return count;
}

}  // namespace lantern
