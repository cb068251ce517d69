#include "instruments/patch_bus_instrument.h"

#include <algorithm>
#include <cmath>

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "engine/engine_context.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr float BYTE_SCALE = 0.007874016f;              // 1/127
constexpr double KEY_127_FRACTION = 0.00065177726f;     // 2^(-127/12)
constexpr int PUBLISHED_ENVELOPES = CONTROL_TYPE_BASE;  // 170..173: the envelopes' values

// The waveform of a phase in cycles: a parabolic approximation of -sin(2 pi p) for p in 0..1.
float sineOfPhase(float p) {
    const float y = 2.0f * p - 1.0f;
    const float s = 4.0f * y * (1.0f - std::fabs(y));
    return s + 0.225f * (s * std::fabs(s) - s);
}

// x minus x truncated toward zero: a phase pushed below 0 stays in (-1, 0].
float wrapPhase(double x) {
    return static_cast<float>(x - std::trunc(x));
}

float softClip(float m) {
    const float c = (std::fabs(m + 1.0f) - std::fabs(m - 1.0f)) * 0.5f;
    return c * (1.5f - 0.5f * c * c);
}

}  // namespace

PatchBusVoice::PatchBusVoice(PatchBusInstrument& owner) : Voice(owner), instrument_(owner) {}

int PatchBusVoice::reset() {
    for (int j = 0; j < ENVELOPES; ++j)
        envelopes_[j].bind(instrument_.envelopeDefinition(j));
    return Voice::reset();
}

int PatchBusVoice::start(int restartKind) {
    Voice::start(restartKind);
    const int stepsPerSecond = truncToInt(owner.context->sampleRate);
    for (Envelope& envelope : envelopes_)
        envelope.startEnvelope(note, velocity, 1.0f, stepsPerSecond);
    std::fill(std::begin(bus_), std::end(bus_), TINY);
    bus_[BUS_ONE] = 1.0f;
    bus_[BUS_NOTE] = note * BYTE_SCALE;
    bus_[BUS_VELOCITY] = velocity * BYTE_SCALE;
    bus_[BUS_KEY_FREQUENCY] = static_cast<float>(powF(2.0, note / 12.0) * KEY_127_FRACTION);
    noiseSeed_ = 0;
    phase1_ = 0.0f;
    phase2_ = 0.0f;
    return 0;
}

int PatchBusVoice::release() {
    for (Envelope& envelope : envelopes_)
        envelope.releaseEnvelope(releaseVelocity);
    if (std::clamp(owner.params.getInt(PATCH_AMPLITUDE_ENVELOPE), 0, ENVELOPES) == 0) finish();
    return Voice::release();
}

int PatchBusVoice::publishSources() {
    for (int j = 0; j < ENVELOPES; ++j)
        owner.controls.setControl(PUBLISHED_ENVELOPES + j, envelopes_[j].output());
    return 1;
}

int PatchBusVoice::render(float* const*, float* const* outputs) {
    const UnitParams& params = owner.params;
    // A selector outside the bus reads its nearest signal.
    struct {
        const UnitParams& params;
        int bus(int index) const { return std::clamp(params.getInt(index), 0, BUS_SIZE - 1); }
        float level(int index) const { return params.getFloat(index); }
    } const patch{params};
    const float k = patch.level(PATCH_FREQUENCY_SCALE) * 0.1f;
    const int rate1A0 = patch.bus(PATCH_OSC1_RATE_A), rate1A1 = patch.bus(PATCH_OSC1_RATE_A + 1);
    const int rate1B0 = patch.bus(PATCH_OSC1_RATE_B), rate1B1 = patch.bus(PATCH_OSC1_RATE_B + 1);
    const int rate2A0 = patch.bus(PATCH_OSC2_RATE_A), rate2A1 = patch.bus(PATCH_OSC2_RATE_A + 1);
    const int rate2B0 = patch.bus(PATCH_OSC2_RATE_B), rate2B1 = patch.bus(PATCH_OSC2_RATE_B + 1);
    const float rate1A = k * patch.level(PATCH_OSC1_RATE_AMOUNT_A);
    const float rate1B = k * patch.level(PATCH_OSC1_RATE_AMOUNT_B);
    const float rate2A = k * patch.level(PATCH_OSC2_RATE_AMOUNT_A);
    const float rate2B = k * patch.level(PATCH_OSC2_RATE_AMOUNT_B);
    const int osc1Mod = patch.bus(PATCH_OSC1_LEVEL_MOD);
    const int ringMod = patch.bus(PATCH_RING_LEVEL_MOD);
    const int osc2Mod = patch.bus(PATCH_OSC2_LEVEL_MOD);
    const int extra1a = patch.bus(PATCH_EXTRA_1), extra1b = patch.bus(PATCH_EXTRA_1 + 1);
    const int extra2a = patch.bus(PATCH_EXTRA_2), extra2b = patch.bus(PATCH_EXTRA_2 + 1);
    const int extra3a = patch.bus(PATCH_EXTRA_3), extra3b = patch.bus(PATCH_EXTRA_3 + 1);
    const int mixMod0 = patch.bus(PATCH_MIX_GAIN_MOD), mixMod1 = patch.bus(PATCH_MIX_GAIN_MOD + 1);
    const int outMod1 = patch.bus(PATCH_OUTPUT_GAIN_MOD_1);
    const int outMod2 = patch.bus(PATCH_OUTPUT_GAIN_MOD_2);
    const int outMod3 = patch.bus(PATCH_OUTPUT_GAIN_MOD_3);
    const int postClipA = patch.bus(PATCH_POST_CLIP), postClipB = patch.bus(PATCH_POST_CLIP + 1);
    const float osc1Level = patch.level(PATCH_OSC1_LEVEL);
    const float ringLevel = patch.level(PATCH_RING_LEVEL);
    const float osc2Level = patch.level(PATCH_OSC2_LEVEL);
    const float extra1Level = patch.level(PATCH_EXTRA_1_LEVEL);
    const float extra2Level = patch.level(PATCH_EXTRA_2_LEVEL);
    const float extra3Level = patch.level(PATCH_EXTRA_3_LEVEL);
    const float mixGain = patch.level(PATCH_MIX_GAIN);
    const float outputGain = patch.level(PATCH_OUTPUT_GAIN);
    const float postClipLevel = patch.level(PATCH_POST_CLIP_LEVEL);
    const int holdPeriod = params.getInt(PATCH_HOLD_PERIOD);
    const int holdSource = patch.bus(PATCH_HOLD_SOURCE);
    const int amplitudeEnvelope = std::clamp(params.getInt(PATCH_AMPLITUDE_ENVELOPE), 0, ENVELOPES);

    float* noise = owner.acquireScratchBlock(2 * RENDER_BLOCK, false);
    float* filtered = noise + RENDER_BLOCK;
    fillNoise(noise, RENDER_BLOCK, 1, &noiseSeed_, 1.0f);

    // The cutoff follows its envelope and bus signal once per block, as they stand before it.
    const int cutoffEnvelope = std::clamp(params.getInt(PATCH_CUTOFF_ENVELOPE), 0, ENVELOPES - 1);
    const float cutoff =
        patch.level(PATCH_NOISE_CUTOFF) +
        patch.level(PATCH_CUTOFF_ENVELOPE_AMOUNT) * envelopes_[cutoffEnvelope].output() +
        patch.level(PATCH_CUTOFF_BUS_AMOUNT) * bus_[patch.bus(PATCH_CUTOFF_BUS)];
    noiseFilter_.gain = 1.0f;
    noiseFilter_.cutoffTarget = std::clamp(cutoff, 0.0f, 1.0f);
    noiseFilter_.resonanceTarget = patch.level(PATCH_NOISE_RESONANCE);
    noiseFilter_.thirdTarget = patch.level(PATCH_NOISE_THIRD);
    noiseFilter_.resonanceCompensation = patch.level(PATCH_NOISE_COMPENSATION);
    noiseFilter_.run(params.getInt(PATCH_NOISE_FILTER_MODE), noise, filtered, RENDER_BLOCK);

    float* bus = bus_;
    float phase1 = phase1_;
    float phase2 = phase2_;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        if (holdCounter_ == 0) {
            holdCounter_ = holdPeriod;
            bus[BUS_SAMPLE_AND_HOLD] = bus[holdSource];
        } else if (holdCounter_ > 0) {  // a negative period holds for good
            --holdCounter_;
        }
        for (int j = 0; j < ENVELOPES; ++j)
            bus[BUS_ENVELOPE_1 + j] = envelopes_[j].stepEnvelope();

        phase1 = wrapPhase(static_cast<double>(phase1) + rate1A * bus[rate1A0] * bus[rate1A1] +
                           rate1B * bus[rate1B0] * bus[rate1B1]);
        phase2 = wrapPhase(static_cast<double>(phase2) + rate2A * bus[rate2A0] * bus[rate2A1] +
                           rate2B * bus[rate2B0] * bus[rate2B1]);
        const float w1 = sineOfPhase(phase1);
        const float w2 = sineOfPhase(phase2);
        // The ring product and the output may feed themselves through the bus (a negative rate
        // takes the waveform beyond -1..1, so that such a loop can gain more than 1): held
        // within the ceiling, a runaway stays finite.
        const float ring = holdWithinCeiling(w1 * w2 * ringLevel * bus[ringMod]);
        const float mix =
            (osc1Level * w1 * bus[osc1Mod] + ring + osc2Level * w2 * bus[osc2Mod] +
             extra1Level * bus[extra1a] * bus[extra1b] + extra2Level * bus[extra2a] * bus[extra2b] +
             extra3Level * bus[extra3a] * bus[extra3b]) *
            mixGain * bus[mixMod0] * bus[mixMod1];
        const float clipped = softClip(mix);
        const float out =
            holdWithinCeiling((clipped + postClipLevel * bus[postClipA] * bus[postClipB]) *
                              outputGain * bus[outMod1] * bus[outMod2] * bus[outMod3]);

        bus[BUS_NOISE] = noise[i];
        bus[BUS_FILTERED_NOISE] = filtered[i];
        bus[BUS_OSCILLATOR_1] = w1;
        bus[BUS_OSCILLATOR_2] = w2;
        bus[BUS_RING] = ring;
        bus[BUS_CLIPPED_MIX] = clipped;
        bus[BUS_OUTPUT] = out;
        noise[i] = out;
    }
    phase1_ = phase1;
    phase2_ = phase2;

    if (amplitudeEnvelope >= 1) checkEnvelope(envelopes_[amplitudeEnvelope - 1]);
    blockAdd(noise, outputs[0], RENDER_BLOCK);
    return 1;
}

bool PatchBusVoice::clearNonFiniteState() {
    bool cleared = noiseFilter_.clearNonFiniteState();
    for (float* phase : {&phase1_, &phase2_}) {
        if (std::isfinite(*phase)) continue;
        *phase = 0.0f;
        cleared = true;
    }
    for (float& signal : bus_) {
        if (std::isfinite(signal)) continue;
        signal = TINY;
        cleared = true;
    }
    return cleared;
}

PatchBusInstrument::PatchBusInstrument(EngineContext& context, Unit* parent)
    : PolyInstrument(context, parent, 0, POOL_SIZE,
                     {PATCH_VOICE_MODE, PATCH_POLYPHONY, PATCH_STEAL_POLICY}) {
    params.resizeParams(PATCH_PARAM_COUNT);
    controls.controlCount += PatchBusVoice::ENVELOPES;
    for (EnvelopeUnit*& envelope : envelopes_)
        envelope = static_cast<EnvelopeUnit*>(createEnvelopeUnit(context, this));
}

std::unique_ptr<Voice> PatchBusInstrument::createVoice() {
    return std::make_unique<PatchBusVoice>(*this);
}

}  // namespace lantern
