#include "effects/modulation_unit.h"

#include <algorithm>
#include <cmath>

#include "dsp/random.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "dsp/whole_part.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

// Delay and depth parameters count in units of this many samples.
constexpr double DELAY_UNIT = 2048.0;
// The leak of the summing modes' running sum.
constexpr float SUM_LEAK = 0.99989998f;

double wrap(double x) {
    return x - floorInline(x);
}

// The LFO's sine shape in -1..1 at a phase 0..1: the negative of sin 2*pi*phase.
float lfoShape(double phase) {
    const double v = 2.0 * phase - 1.0;
    const double p = 4.0 * v * (1.0 - std::fabs(v));
    return static_cast<float>(p + 0.225 * (p * std::fabs(p) - p));
}

// The LFO from its phase and previous value, its phase pushed by its own previous output.
float lfoStep(float phase, float previous, double phaseFeedback) {
    return lfoShape(wrap(phase + phaseFeedback * previous));
}

// The LFO of each frame of the block; `lfo` carries the previous value in and the last one out.
void sweepLfo(const float* phases, double phaseFeedback, float& lfo, float* values) {
    // Without phase feedback a finite previous value adds nothing (0 times it is 0, and adding
    // a zero of either sign leaves the wrapped phase as it is), so each frame depends on its own
    // phase alone and no frame waits for the one before. A NaN previous value must still make
    // the block NaN, as it does through the chain; a NaN or infinite phase makes every later
    // phase of the block one too, so the two ways agree there as well.
    if (phaseFeedback == 0.0 && std::isfinite(lfo)) {
        for (int i = 0; i < RENDER_BLOCK; ++i)
            values[i] = lfoShape(wrap(phases[i]));
    } else {
        float previous = lfo;
        for (int i = 0; i < RENDER_BLOCK; ++i) {
            previous = lfoStep(phases[i], previous, phaseFeedback);
            values[i] = previous;
        }
    }
    lfo = values[RENDER_BLOCK - 1];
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

template <int N>
void ModulationUnit::trackPhases(Channel* const* channels, float (*phases)[RENDER_BLOCK]) {
    const double invRate = context->invSampleRate;
    const double increment = params.getFloat(LFO_RATE) * invRate;
    const double smooth = params.getFloat(WANDER_SMOOTHING) * 0.1;
    // Smoother random signals get proportionally more weight.
    const double wanderScale = params.getFloat(RATE_WANDER) * invRate / (smooth + 0.01);
    auto nextPhase = [&](float phase, float wander) {
        return static_cast<float>(phase + increment + wander * wanderScale);
    };

    // The channels' random signals do not depend on each other, so they run side by side, and
    // the left phase with them. The right phase starts from where the left one ends the block,
    // so it follows in a loop of its own.
    float wanders[N][RENDER_BLOCK];
    float wander[N];
    uint32_t seed[N];
    for (int c = 0; c < N; ++c) {
        wander[c] = channels[c]->wander;
        seed[c] = channels[c]->seed;
    }
    float phase = channels[0]->phase;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        for (int c = 0; c < N; ++c) {
            wanders[c][i] = wander[c];
            const double random = drawBipolarWide(seed[c]);
            wander[c] = holdWithinCeiling(
                static_cast<float>(flushTiny((1.0 - smooth) * wander[c] + smooth * random)));
        }
        phases[0][i] = phase;
        phase = nextPhase(phase, wanders[0][i]);
    }
    channels[0]->phase = static_cast<float>(wrap(phase));
    for (int c = 0; c < N; ++c) {
        channels[c]->wander = wander[c];
        channels[c]->seed = seed[c];
    }
    if constexpr (N == 2) {
        followLeftPhase(0.5);
        float right = channels[1]->phase;
        for (int i = 0; i < RENDER_BLOCK; ++i) {
            phases[1][i] = right;
            right = nextPhase(right, wanders[1][i]);
        }
        channels[1]->phase = static_cast<float>(wrap(right));
    }
}

void ModulationUnit::followLeftPhase(double offset) {
    channels_[1].phase = static_cast<float>(wrap(channels_[0].phase + offset));
}

template <int MODE, int N>
void ModulationUnit::runDelay(Channel* const* channels, float* const* inputs, float* const* outputs,
                              const uint32_t* marks) {
    const double mix = params.getFloat(MIX);
    const uint32_t delay = static_cast<uint32_t>(
        truncToInt((params.getFloat(BASE) + params.getFloat(DEPTH)) * DELAY_UNIT));
    const double depth = params.getFloat(DEPTH) * DELAY_UNIT;
    const double blend = params.getFloat(BLEND), feedForward = params.getFloat(FEED_FORWARD);
    const double fixedFeedback = params.getFloat(FIXED_FEEDBACK);
    const double modulatedFeedback = params.getFloat(MODULATED_FEEDBACK);
    const double amplitudeModulation = params.getFloat(AMPLITUDE_MODULATION);
    const double phaseFeedback = params.getFloat(LFO_PHASE_FEEDBACK);

    // The LFO depends on nothing the audio does, so it is worked out first; that lets the
    // channels' audio run in one loop although a stereo unit starts the right channel's sweep
    // half a cycle from where the left one ends the block.
    float phases[N][RENDER_BLOCK], lfo[N][RENDER_BLOCK];
    trackPhases<N>(channels, phases);
    for (int c = 0; c < N; ++c)
        sweepLfo(phases[c], phaseFeedback, channels[c]->lfoValue, lfo[c]);

    // As if the channels ran one after the other: the left one may end the mute within the
    // block, and the right one then starts audible.
    double audible[N];
    uint32_t unmuteAfter[N];  // the frame whose write reaches the mark; RENDER_BLOCK or more: none
    float runningSum[N], previousTap[N];
    for (int c = 0; c < N; ++c) {
        audible[c] = muted_ ? 0.0 : 1.0;
        unmuteAfter[c] = (marks[c] - channels[c]->line.writeIndex() - 1) & (LINE_LENGTH - 1);
        if (unmuteAfter[c] < RENDER_BLOCK) muted_ = false;
        runningSum[c] = channels[c]->runningSum;
        previousTap[c] = channels[c]->previousTap;
    }

    for (int i = 0; i < RENDER_BLOCK; ++i) {
        for (int c = 0; c < N; ++c) {
            DelayLine& line = channels[c]->line;
            const uint32_t w = line.writeIndex();
            // The read position swings between delay - depth and delay + depth samples back.
            // The unsigned difference wraps by 2^32, a multiple of the line length, and so does
            // the index the line's mask wraps.
            const double position = static_cast<double>(w - delay) - lfo[c][i] * depth;
            const double whole = floorInline(position);
            const uint32_t index = wrappingIndex(whole);
            const double t = position - whole;
            const uint32_t fixedIndex = w - delay;

            double tap, fixed;
            if constexpr (MODE == MODE_DELAY) {
                tap = audible[c] * line.cubicAt(index, t);
                fixed = audible[c] * line.at(fixedIndex);
            } else {
                // The line holds a running sum, so differences of successive reads give back
                // the signal. The previous read is kept while muted too, so that the first
                // difference after the mute is a sample and not the whole sum.
                const float y = static_cast<float>(
                    MODE == MODE_SUMMING_CUBIC ? line.cubicAt(index, t) : line.linearAt(index, t));
                tap = audible[c] * (y - previousTap[c]);
                previousTap[c] = y;
                fixed = audible[c] * (line.at(fixedIndex) - line.at(fixedIndex + 1));
            }

            const double x = flushTiny(static_cast<double>(inputs[c][i]));
            const float node = holdWithinCeiling(
                static_cast<float>(x - fixedFeedback * fixed - modulatedFeedback * tap));
            outputs[c][i] = static_cast<float>(
                x +
                mix * ((blend * node + feedForward * tap) * (1.0 + amplitudeModulation * x) - x));
            if constexpr (MODE == MODE_DELAY) {
                line.write(node);
            } else {
                runningSum[c] = SUM_LEAK * runningSum[c] + node;
                line.write(runningSum[c]);
            }
            if (static_cast<uint32_t>(i) == unmuteAfter[c]) audible[c] = 1.0;
        }
    }
    for (int c = 0; c < N; ++c) {
        channels[c]->runningSum = runningSum[c];
        channels[c]->previousTap = previousTap[c];
    }
}

template <int MODE>
void ModulationUnit::runDelay(int count, Channel* const* channels, float* const* inputs,
                              float* const* outputs, const uint32_t* marks) {
    if (count == 2) {
        runDelay<MODE, 2>(channels, inputs, outputs, marks);
    } else {
        runDelay<MODE, 1>(channels, inputs, outputs, marks);
    }
}

float ModulationUnit::advancePhaserSweep(Channel& ch) {
    ch.lfoValue = lfoStep(ch.phase, ch.lfoValue, params.getFloat(LFO_PHASE_FEEDBACK));
    const double sweep = params.getFloat(BASE) + params.getFloat(DEPTH) * (ch.lfoValue + 1.0) * 0.5;
    ch.phase = static_cast<float>(
        wrap(ch.phase + RENDER_BLOCK * params.getFloat(LFO_RATE) * context->invSampleRate));
    const double q = std::clamp(sweep, 0.0, 1.0);
    return static_cast<float>((1.0 - q) / (1.0 + q));
}

template <int N>
void ModulationUnit::runPhaser(Channel* const* channels, float* const* inputs,
                               float* const* outputs) {
    const double mix = params.getFloat(MIX);
    const double blend = 1.0 + mix * (params.getFloat(BLEND) - 1.0);
    const double feedForward = mix * params.getFloat(FEED_FORWARD);
    const double amplitudeModulation = mix * params.getFloat(AMPLITUDE_MODULATION);
    const double feedbackGain = params.getFloat(FIXED_FEEDBACK);
    const int stageCount = std::clamp(params.getInt(PHASER_STAGES), 1, MAX_PHASER_STAGES);

    // The sweeps depend on nothing the audio does, so both are set before the audio runs; the
    // channels' all-pass chains then share one loop and overlap.
    float g[N], feedback[N];
    float states[MAX_PHASER_STAGES][N];
    for (int c = 0; c < N; ++c) {
        if (c == 1) followLeftPhase(0.5);
        g[c] = advancePhaserSweep(*channels[c]);
        feedback[c] = channels[c]->phaserFeedback;
        for (int s = 0; s < stageCount; ++s)
            states[s][c] = channels[c]->stages[s];
    }

    for (int i = 0; i < RENDER_BLOCK; ++i) {
        double x[N];
        float e[N];
        for (int c = 0; c < N; ++c) {
            x[c] = inputs[c][i];
            e[c] = static_cast<float>(flushTiny(x[c] + feedbackGain * feedback[c]));
        }
        // First-order all-passes (z^-1 - g) / (1 - g z^-1) in series.
        for (int s = 0; s < stageCount; ++s) {
            for (int c = 0; c < N; ++c) {
                const float y = states[s][c] - g[c] * e[c];
                states[s][c] = g[c] * y + e[c];
                e[c] = y;
            }
        }
        for (int c = 0; c < N; ++c) {
            // Feedback above 1 would grow without bound; it is held at the ceiling.
            feedback[c] = holdWithinCeiling(e[c]);
            outputs[c][i] = static_cast<float>(x[c] * blend + e[c] * feedForward +
                                               x[c] * e[c] * amplitudeModulation);
        }
    }
    for (int c = 0; c < N; ++c) {
        channels[c]->phaserFeedback = feedback[c];
        for (int s = 0; s < stageCount; ++s)
            channels[c]->stages[s] = states[s][c];
    }
}

int ModulationUnit::process(float* const* inputs, float* const* outputs, int channel) {
    if (params.getFloat(MIX) == 0.0f) return 0;
    // A mono unit in a stereo chain runs the right channel on the left channel's LFO.
    if (channel == 1) followLeftPhase(1e-12);
    const int count = params.getInt(STEREO) != 0 && channel == 0 ? 2 : 1;
    Channel* channels[2] = {&channels_[channel], &channels_[1]};
    uint32_t marks[2] = {channels[0]->muteMark, channels[1]->muteMark};
    if (params.consumeChanged(MODE)) {
        muted_ = true;
        marks[0] = channels[0]->line.writeIndex();
    }
    switch (params.getInt(MODE)) {
        case MODE_DELAY:
            runDelay<MODE_DELAY>(count, channels, inputs, outputs, marks);
            break;
        case MODE_SUMMING_LINEAR:
            runDelay<MODE_SUMMING_LINEAR>(count, channels, inputs, outputs, marks);
            break;
        case MODE_SUMMING_CUBIC:
            runDelay<MODE_SUMMING_CUBIC>(count, channels, inputs, outputs, marks);
            break;
        case MODE_PHASER:
            if (count == 2) {
                runPhaser<2>(channels, inputs, outputs);
            } else {
                runPhaser<1>(channels, inputs, outputs);
            }
            break;
        default:
            return 0;
    }
    channels[0]->muteMark = marks[0];
    return count;
}

}  // namespace lantern
