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

// The detector follows the signal sample by sample; the gain curve then runs over the whole
// block without waiting on anything, inline, with no call into the maths library.
template <int DETECTOR>
void runChannel(DynamicsUnit::Channel& channel, const GainLaw& law, const float* input,
                float* output) {
    float levels[RENDER_BLOCK], delayed[RENDER_BLOCK];
    float envelope = channel.envelope;
    uint32_t position = channel.writePosition;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float x = input[i] * law.inputGain;
        channel.line[position] = x;
        levels[i] = detect<DETECTOR>(envelope, x, law);
        delayed[i] = channel.line[(position - law.delay) & LINE_MASK];
        position = (position + 1) & LINE_MASK;
    }
    channel.envelope = envelope;
    channel.writePosition = position;

    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const double level = levels[i];
        const double gain = law.sign * level < law.signedThreshold
                                ? 1.0
                                : powCurve(level * law.inverseThreshold, law.exponent);
        output[i] = static_cast<float>(delayed[i] * (gain * law.wet + law.dry));
    }
}

}  // namespace

DynamicsUnit::DynamicsUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(PARAM_COUNT);
}

int DynamicsUnit::inputChannels(int) {
    return 1;
}

int DynamicsUnit::outputChannels() {
    return 1;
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

    Channel& state = channels_[channel];
    switch (detector) {
        case DETECT_PEAK:
            runChannel<DETECT_PEAK>(state, law, inputs[0], outputs[0]);
            break;
        case DETECT_MEAN_SQUARE:
            runChannel<DETECT_MEAN_SQUARE>(state, law, inputs[0], outputs[0]);
            break;
        default:
            runChannel<DETECT_PEAK_PROPORTIONAL_RELEASE>(state, law, inputs[0], outputs[0]);
            break;
    }
    return 1;
}

}  // namespace lantern
