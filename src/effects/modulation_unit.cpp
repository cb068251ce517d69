#include "effects/modulation_unit.h"

#include <algorithm>
#include <cmath>

#include "dsp/random.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

// Delay and depth parameters count in units of this many samples.
constexpr double DELAY_UNIT = 2048.0;
// The leak of the summing modes' running sum.
constexpr float SUM_LEAK = 0.99989998f;

double wrap(double x) {
    return x - std::floor(x);
}

// The LFO from its phase and previous value: a sine shape in -1..1 (the negative of
// sin 2*pi*phase), its phase pushed by its own previous output.
float lfoStep(float phase, float previous, double phaseFeedback) {
    const double v = 2.0 * wrap(phase + phaseFeedback * previous) - 1.0;
    const double p = 4.0 * v * (1.0 - std::fabs(v));
    return static_cast<float>(p + 0.225 * (p * std::fabs(p) - p));
}

}  // namespace

ModulationUnit::ModulationUnit(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(PARAM_COUNT);
}

int ModulationUnit::outputChannels() {
    // 1 for a mono unit, 2 for a stereo one. Other values give a count no chain can place, so
    // the chain skips the unit.
    const int32_t stereo = params.getInt(STEREO);
    return stereo == 0 || stereo == 1 ? stereo + 1 : 0;
}

int ModulationUnit::inputChannels(int) {
    return outputChannels();
}

template <int MODE>
void ModulationUnit::runDelay(Channel& ch, const float* input, float* output, uint32_t mark) {
    const double invRate = context->invSampleRate;
    const double mix = params.getFloat(MIX);
    const double increment = params.getFloat(LFO_RATE) * invRate;
    const double smooth = params.getFloat(WANDER_SMOOTHING) * 0.1;
    // Smoother random signals get proportionally more weight.
    const double wanderScale = params.getFloat(RATE_WANDER) * invRate / (smooth + 0.01);
    const uint32_t delay = static_cast<uint32_t>(
        truncToInt((params.getFloat(BASE) + params.getFloat(DEPTH)) * DELAY_UNIT));
    const double depth = params.getFloat(DEPTH) * DELAY_UNIT;
    const double blend = params.getFloat(BLEND), feedForward = params.getFloat(FEED_FORWARD);
    const double fixedFeedback = params.getFloat(FIXED_FEEDBACK);
    const double modulatedFeedback = params.getFloat(MODULATED_FEEDBACK);
    const double amplitudeModulation = params.getFloat(AMPLITUDE_MODULATION);
    const double phaseFeedback = params.getFloat(LFO_PHASE_FEEDBACK);

    DelayLine& line = ch.line;
    double audible = muted_ ? 0.0 : 1.0;
    float phase = ch.phase, wander = ch.wander, lfo = ch.lfoValue;
    float runningSum = ch.runningSum, previousTap = ch.previousTap;
    uint32_t seed = ch.seed;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const uint32_t w = line.writeIndex();
        lfo = lfoStep(phase, lfo, phaseFeedback);
        // The read position swings between delay - depth and delay + depth samples back. The
        // unsigned difference wraps by 2^32, a multiple of the line length.
        double position = static_cast<double>(w - delay) - lfo * depth;
        position -= LINE_LENGTH * std::floor(position / LINE_LENGTH);
        const double whole = std::floor(position);
        const uint32_t index = static_cast<uint32_t>(whole);
        const double t = position - whole;
        const uint32_t fixedIndex = w - delay;

        double tap, fixed;
        if constexpr (MODE == MODE_DELAY) {
            tap = audible * line.cubicAt(index, t);
            fixed = audible * line.at(fixedIndex);
        } else {
            // The line holds a running sum, so differences of successive reads give back the
            // signal. The previous read is kept while muted too, so that the first difference
            // after the mute is a sample and not the whole sum.
            const float y = static_cast<float>(
                MODE == MODE_SUMMING_CUBIC ? line.cubicAt(index, t) : line.linearAt(index, t));
            tap = audible * (y - previousTap);
            previousTap = y;
            fixed = audible * (line.at(fixedIndex) - line.at(fixedIndex + 1));
        }

        const double x = flushTiny(static_cast<double>(input[i]));
        const float node = holdWithinCeiling(
            static_cast<float>(x - fixedFeedback * fixed - modulatedFeedback * tap));
        output[i] = static_cast<float>(
            x + mix * ((blend * node + feedForward * tap) * (1.0 + amplitudeModulation * x) - x));
        if constexpr (MODE == MODE_DELAY) {
            line.write(node);
        } else {
            runningSum = SUM_LEAK * runningSum + node;
            line.write(runningSum);
        }

        const double random = drawBipolarWide(seed);
        phase = static_cast<float>(phase + increment + wander * wanderScale);
        wander = holdWithinCeiling(
            static_cast<float>(flushTiny((1.0 - smooth) * wander + smooth * random)));

        if (line.writeIndex() == mark) {
            muted_ = false;
            audible = 1.0;
        }
    }
    ch.lfoValue = lfo;
    ch.wander = wander;
    ch.phase = static_cast<float>(wrap(phase));
    ch.seed = seed;
    ch.runningSum = runningSum;
    ch.previousTap = previousTap;
}

void ModulationUnit::runPhaser(Channel& ch, const float* input, float* output) {
    const double mix = params.getFloat(MIX);
    const double blend = 1.0 + mix * (params.getFloat(BLEND) - 1.0);
    const double feedForward = mix * params.getFloat(FEED_FORWARD);
    const double amplitudeModulation = mix * params.getFloat(AMPLITUDE_MODULATION);
    const double feedbackGain = params.getFloat(FIXED_FEEDBACK);
    const int stageCount = std::clamp(params.getInt(PHASER_STAGES), 1, MAX_PHASER_STAGES);

    // The sweep moves once per block.
    ch.lfoValue = lfoStep(ch.phase, ch.lfoValue, params.getFloat(LFO_PHASE_FEEDBACK));
    const double sweep = params.getFloat(BASE) + params.getFloat(DEPTH) * (ch.lfoValue + 1.0) * 0.5;
    const double q = std::clamp(sweep, 0.0, 1.0);
    const float g = static_cast<float>((1.0 - q) / (1.0 + q));

    float states[MAX_PHASER_STAGES];
    std::copy_n(ch.stages, stageCount, states);
    float feedback = ch.phaserFeedback;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const double x = input[i];
        float e = static_cast<float>(flushTiny(x + feedbackGain * feedback));
        // First-order all-passes (z^-1 - g) / (1 - g z^-1) in series.
        for (int s = 0; s < stageCount; ++s) {
            const float y = states[s] - g * e;
            states[s] = g * y + e;
            e = y;
        }
        // Feedback above 1 would grow without bound; it is held at the ceiling.
        feedback = holdWithinCeiling(e);
        output[i] = static_cast<float>(x * blend + e * feedForward + x * e * amplitudeModulation);
    }
    std::copy_n(states, stageCount, ch.stages);
    ch.phaserFeedback = feedback;
    ch.phase = static_cast<float>(
        wrap(ch.phase + RENDER_BLOCK * params.getFloat(LFO_RATE) * context->invSampleRate));
}

bool ModulationUnit::processChannel(Channel& ch, const float* input, float* output) {
    uint32_t mark = ch.muteMark;
    if (params.consumeChanged(MODE)) {
        muted_ = true;
        mark = ch.line.writeIndex();
    }
    switch (params.getInt(MODE)) {
        case MODE_DELAY:
            runDelay<MODE_DELAY>(ch, input, output, mark);
            break;
        case MODE_SUMMING_LINEAR:
            runDelay<MODE_SUMMING_LINEAR>(ch, input, output, mark);
            break;
        case MODE_SUMMING_CUBIC:
            runDelay<MODE_SUMMING_CUBIC>(ch, input, output, mark);
            break;
        case MODE_PHASER:
            runPhaser(ch, input, output);
            break;
        default:
            return false;
    }
    ch.muteMark = mark;
    return true;
}

int ModulationUnit::process(float* const* inputs, float* const* outputs, int channel) {
    if (params.getFloat(MIX) == 0.0f) return 0;
    // A mono unit in a stereo chain runs the right channel on the left channel's LFO.
    if (channel == 1) channels_[1].phase = static_cast<float>(wrap(channels_[0].phase + 1e-12));
    if (!processChannel(channels_[channel], inputs[0], outputs[0])) return 0;
    if (params.getInt(STEREO) == 0 || channel != 0) return 1;
    // A stereo unit runs the right channel half a cycle from the left.
    channels_[1].phase = static_cast<float>(wrap(channels_[0].phase + 0.5));
    processChannel(channels_[1], inputs[1], outputs[1]);
    return 2;
}

}  // namespace lantern
