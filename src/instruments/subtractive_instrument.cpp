#include "instruments/subtractive_instrument.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "dsp/state_variable.h"
#include "engine/engine_context.h"
#include "instruments/pitch_controls.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr float BYTE_SCALE = 0.007874016f;                       // 1/127
constexpr int PUBLISHED_AMPLITUDE = CONTROL_TYPE_BASE;           // 170
constexpr int PUBLISHED_MODULATION = CONTROL_TYPE_BASE + 1;      // 171
constexpr int PUBLISHED_PITCH = CONTROL_TYPE_BASE + 2;           // 172: pitch / 127
constexpr int SUB_STEPS = 4;                                     // oscillator steps per sample
constexpr double PHASE_PER_HZ_AT_KEY_57 = 440.0 * 1073741824.0;  // 2^32 per cycle, 4 steps
constexpr double THRESHOLD_SCALE = 429496.71875;                 // 2^32 / 10000
constexpr uint32_t SQUARE_MASK = 0x80000000u;
constexpr uint32_t SAWTOOTH_MASK = 0xFFFFFF00u;
constexpr uint32_t FLOAT_ONE_BITS = 0x3F800000u;
constexpr uint32_t NO_SYNC = ~0u;
// Each sub-sample of an oscillator lies in 1.0..2.0; four of a square average 5.
constexpr float SUM_CENTRE = 5.0f;

// Pan gain of one side; a pan beyond -1..1 silences that side instead of making it NaN.
float panGain(float side) {
    return std::sqrt(std::max(0.0f, 0.5f + 0.499f * side));
}

uint32_t pulseThreshold(int32_t tenThousandths) {
    return static_cast<uint32_t>(
        std::clamp(tenThousandths * THRESHOLD_SCALE, 0.0, static_cast<double>(UINT32_MAX)));
}

float softClip(float u) {
    const float c = (std::fabs(u + 1.0f) - std::fabs(u - 1.0f)) * 0.5f;
    return c * (1.5f - 0.5f * c * c);
}

// One resonant state-variable filter step with drive, offset and soft clipping. The damping
// grows with the band signal, which tames the resonance at high levels. A cutoff control below
// 0 (an envelope pulling it down) closes the filter: a negative coefficient would make it grow
// without bound. Negative damping still can, so the states are held within the ceiling. Inline:
// it runs twice for every sample.
[[gnu::always_inline]] inline float driveFilter(SubtractiveVoice::Filter& f, float x,
                                                float modulation) {
    const float c = std::clamp(f.cutoffBase + f.cutoffEnvelope * modulation, 0.0f, 1.0f);
    const float coefficient = c * c * c;
    const float damping = std::min(
        f.dampingBase + f.dampingEnvelope * modulation + f.bandDamping * f.band * f.band, 1.0f);
    const float high = stateVariableStep<HeldFloat>(f.low, f.band, coefficient, damping, x);
    const float u =
        (f.band * f.bandAmount + f.low * f.lowAmount + high * f.highAmount - f.offset) * f.drive;
    return softClip(u);
}

}  // namespace

SubtractiveVoice::SubtractiveVoice(SubtractiveInstrument& owner)
    : Voice(owner), instrument_(owner) {}

int SubtractiveVoice::reset() {
    amplitude_.bind(instrument_.envelopeDefinition(0));
    modulation_.bind(instrument_.envelopeDefinition(1));
    return Voice::reset();
}

int SubtractiveVoice::start(int restartKind) {
    Voice::start(restartKind);
    for (int j = 0; j < OSCILLATORS; ++j) {
        Oscillator& o = oscillators_[j];
        o.phase = 0;
        o.syncMask = NO_SYNC;
        o.halfCycle = NO_SYNC;
        o.sweep = owner.params.getFloat(SUB_SWEEP + j) * 100.0f;  // tenths of a semitone
    }
    for (Filter& f : filters_) {
        f.low = 0.0f;
        f.band = 0.0f;
    }
    const int stepsPerSecond = truncToInt(owner.context->sampleRate);
    amplitude_.startEnvelope(note, velocity, 1.0f, stepsPerSecond);
    modulation_.startEnvelope(note, velocity, 1.0f, stepsPerSecond);
    return 0;
}

int SubtractiveVoice::release() {
    amplitude_.releaseEnvelope(releaseVelocity);
    modulation_.releaseEnvelope(releaseVelocity);
    return Voice::release();
}

int SubtractiveVoice::publishSources() {
    const UnitParams& params = owner.params;
    glideNote = glideTowards(glideNote, note, params, SUB_GLIDE_TIME, owner.context->sampleRate);
    const double pitch =
        owner.queryRootSetting(ROOT_TRANSPOSE) + 0.01 * owner.queryRootSetting(ROOT_FINE_TUNE) +
        params.getInt(SUB_COARSE_TUNE) + 0.01 * params.getInt(SUB_FINE_TUNE) + glideNote +
        bendSemitones(owner.controls.getControl(CONTROL_PITCH_BEND), params, SUB_BEND_DOWN);
    owner.controls.setControl(PUBLISHED_PITCH, static_cast<float>(pitch * BYTE_SCALE));
    owner.controls.setControl(PUBLISHED_AMPLITUDE, amplitude_.output());
    owner.controls.setControl(PUBLISHED_MODULATION, modulation_.output());
    return 1;
}

int SubtractiveVoice::render(float* const*, float* const* outputs) {
    // The pitch comes back from the control values, where routes may have seen it.
    const double basePitch = owner.controls.getControl(PUBLISHED_PITCH) * 127.0 - 57.0;
    setUpOscillators(basePitch, truncToInt(owner.context->sampleRate));
    float* pairs = owner.acquireScratchBlock(2 * RENDER_BLOCK, false);
    renderOscillators(pairs);
    renderFilters(pairs, outputs);
    checkEnvelope(amplitude_);
    return 2;
}

bool SubtractiveVoice::clearNonFiniteState() {
    bool cleared = false;
    for (Filter& f : filters_) {
        if (std::isfinite(f.low) && std::isfinite(f.band)) continue;
        f.low = 0.0f;
        f.band = 0.0f;
        cleared = true;
    }
    return cleared;
}

void SubtractiveVoice::setUpOscillators(double basePitch, int sampleRate) {
    const UnitParams& params = owner.params;
    for (int j = 0; j < OSCILLATORS; ++j) {
        Oscillator& o = oscillators_[j];
        const double semitones = params.getInt(SUB_OSC_COARSE + j) +
                                 0.01 * params.getInt(SUB_OSC_FINE + j) + basePitch + o.sweep;
        o.increment = static_cast<uint32_t>(
            truncToInt(powF(2.0, semitones / 12.0) * PHASE_PER_HZ_AT_KEY_57 / sampleRate));
        const int32_t waveform = params.getInt(SUB_WAVEFORM + j);
        o.waveMask = waveform == 0 ? SQUARE_MASK : SAWTOOTH_MASK;
        o.waveShift = waveform == 2 ? 10 : 9;
        o.threshold = pulseThreshold(params.getInt(SUB_PULSE_THRESHOLD + j));
        const float decay = params.getFloat(SUB_SWEEP_DECAY + j);
        if (decay > 0.0f) {
            o.sweep = flushTiny(static_cast<float>(
                o.sweep * powF(0.001, RENDER_BLOCK / (static_cast<double>(decay) * sampleRate))));
        }
    }
}

// Writes (A, B) per sample: oscillators 1 and 2 into A, 3 and 4 into B. Each oscillator
// builds its sub-samples by putting the phase's top bits into a float's mantissa.
void SubtractiveVoice::renderOscillators(float* pairs) {
    const UnitParams& params = owner.params;
    float level[OSCILLATORS];
    int syncSource[OSCILLATORS];
    uint32_t phase[OSCILLATORS], increment[OSCILLATORS], threshold[OSCILLATORS];
    uint32_t mask[OSCILLATORS], syncMask[OSCILLATORS];
    int32_t shift[OSCILLATORS];
    // Sync sources: entry 0 never resets, entry k is oscillator k's half-cycle flag.
    uint32_t flags[OSCILLATORS + 1];
    flags[0] = NO_SYNC;
    for (int j = 0; j < OSCILLATORS; ++j) {
        const Oscillator& o = oscillators_[j];
        level[j] = params.getFloat(SUB_OSC_LEVEL + j);
        syncSource[j] = std::clamp(params.getInt(SUB_SYNC + j), 0, OSCILLATORS);
        phase[j] = o.phase;
        increment[j] = o.increment;
        threshold[j] = o.threshold;
        mask[j] = o.waveMask;
        shift[j] = o.waveShift;
        syncMask[j] = o.syncMask;
        flags[j + 1] = o.halfCycle;
    }
    const float centreA = SUM_CENTRE * (level[0] + level[1]);
    const float centreB = SUM_CENTRE * (level[2] + level[3]);

    for (int i = 0; i < RENDER_BLOCK; ++i) {
        float sum[OSCILLATORS] = {};
        for (int step = 0; step < SUB_STEPS; ++step) {
            for (int j = 0; j < OSCILLATORS; ++j) {
                const uint32_t next = phase[j] + increment[j];
                flags[j + 1] = ((next ^ phase[j]) & SQUARE_MASK) != 0 ? 0u : NO_SYNC;
                phase[j] = next & syncMask[j];
                const uint32_t v = phase[j] < threshold[j] ? 0u : phase[j];
                sum[j] += std::bit_cast<float>(((v & mask[j]) >> shift[j]) | FLOAT_ONE_BITS);
            }
            for (int j = 0; j < OSCILLATORS; ++j)
                syncMask[j] = flags[syncSource[j]];
        }
        pairs[2 * i] = level[0] * sum[0] + level[1] * sum[1] - centreA;
        pairs[2 * i + 1] = level[2] * sum[2] + level[3] * sum[3] - centreB;
    }

    for (int j = 0; j < OSCILLATORS; ++j) {
        oscillators_[j].phase = phase[j];
        oscillators_[j].syncMask = syncMask[j];
        oscillators_[j].halfCycle = flags[j + 1];
    }
}

void SubtractiveVoice::setUpFilter(Filter& f, int pair) const {
    const UnitParams& params = owner.params;
    f.cutoffBase = params.getFloat(SUB_CUTOFF + pair);
    f.dampingBase = 1.0f - params.getFloat(SUB_RESONANCE + pair);
    f.cutoffEnvelope = params.getFloat(SUB_CUTOFF_ENVELOPE + pair) + 0.001f;
    f.dampingEnvelope = params.getFloat(SUB_DAMPING_ENVELOPE + pair);
    f.bandDamping = 1.0f - params.getFloat(SUB_BAND_DAMPING + pair);
    f.drive = params.getFloat(SUB_DRIVE + pair) * 100.0f + 1.0f;
    f.offset = params.getFloat(SUB_OFFSET + pair) * 100.0f;
    f.lowAmount = params.getFloat(SUB_LOW_AMOUNT + pair);
    f.bandAmount = params.getFloat(SUB_BAND_AMOUNT + pair);
    f.highAmount = params.getFloat(SUB_HIGH_AMOUNT + pair);
}

void SubtractiveVoice::renderFilters(const float* pairs, float* const* outputs) {
    const UnitParams& params = owner.params;
    Filter first = filters_[0];
    Filter second = filters_[1];
    setUpFilter(first, 0);
    setUpFilter(second, params.getInt(SUB_LINK_FILTERS) != 0 ? 0 : 1);
    const float routing = params.getFloat(SUB_ROUTING);
    const float pan1 = params.getFloat(SUB_PAN_1);
    const float pan2 = params.getFloat(SUB_PAN_2);
    const float left1 = panGain(-pan1), right1 = panGain(pan1);
    const float left2 = panGain(-pan2), right2 = panGain(pan2);
    float* left = outputs[0];
    float* right = outputs[1];

    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float amplitude = amplitude_.stepEnvelope();
        const float modulation = modulation_.stepEnvelope();
        const float a = pairs[2 * i];
        const float b = pairs[2 * i + 1];
        const float y1 = driveFilter(first, a + routing * b, modulation);
        const float y2 = driveFilter(second, b + (1.0f - routing) * y1, modulation);
        left[i] += (y1 * left1 + y2 * left2) * amplitude;
        right[i] += (y1 * right1 + y2 * right2) * amplitude;
    }
    filters_[0] = first;
    filters_[1] = second;
}

SubtractiveInstrument::SubtractiveInstrument(EngineContext& context, Unit* parent)
    : PolyInstrument(context, parent, 0, POOL_SIZE,
                     {SUB_VOICE_MODE, SUB_POLYPHONY, SUB_STEAL_POLICY}) {
    controls.controlCount += 3;  // 170..172: envelope values and pitch of the prepared voice
    params.resizeParams(SUB_PARAM_COUNT);
    for (EnvelopeUnit*& envelope : envelopes_)
        envelope = static_cast<EnvelopeUnit*>(createEnvelopeUnit(context, this));
}

std::unique_ptr<Voice> SubtractiveInstrument::createVoice() {
    return std::make_unique<SubtractiveVoice>(*this);
}

}  // namespace lantern
