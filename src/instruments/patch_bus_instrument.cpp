/*
 * A voice synthesizes from a bus of signal slots: fixed values (one, note, velocity, key
 * frequency), envelopes, noise and filtered noise, two oscillators, a sample-and-hold, and the
 * ring, clipped-mix and output results. Once per block, render reads the routing from the owner's
 * parameters into Sources, filters a block of noise, then steps the sources and mixes chosen slots
 * into the output for each sample. If any selector reads a mix result, samples run one at a time
 * so the feedback is current; otherwise all sources are stepped first and mixed after. Bus, phases
 * and hold counter live in the voice and are copied into a local SampleState for each block.
 */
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
    // For p in 0..1 the parabola s peaks at -1 and 1, and the 0.225 term bends it toward a sine: p
    // = 0.25 gives y = -0.5, s = -1, and the correction adds 0.225 * (-1 + 1) = 0, so the result
    // is -1 = -sin(pi/2).
    const float y = 2.0f * p - 1.0f;
    const float s = 4.0f * y * (1.0f - std::fabs(y));
    return s + 0.225f * (s * std::fabs(s) - s);
}

// x minus x truncated toward zero: a phase pushed below 0 stays in (-1, 0].
float wrapPhase(double x) {
    // Examples: 2.25 gives 0.25 and -1.25 gives -0.25.
    return static_cast<float>(x - std::trunc(x));
}

float softClip(float m) {
    // c is m clamped to -1..1 without branches (m = 3 gives (4 - 2) / 2 = 1). The cubic keeps the
    // ends at exactly -1 and 1 with zero slope and has slope 1.5 at 0: c = 0.5 gives 0.6875.
    const float c = (std::fabs(m + 1.0f) - std::fabs(m - 1.0f)) * 0.5f;
    return c * (1.5f - 0.5f * c * c);
}

}  // namespace

PatchBusVoice::PatchBusVoice(PatchBusInstrument& owner) : Voice(owner), instrument_(owner) {}

// Each envelope binds to the owner's definition before the base reset runs; the result is the base
// class's.
int PatchBusVoice::reset() {
    for (int j = 0; j < ENVELOPES; ++j)
        envelopes_[j].bind(instrument_.envelopeDefinition(j));
    return Voice::reset();
}

int PatchBusVoice::start(int restartKind) {
    // note and velocity are read as they stand after Voice::start.
    Voice::start(restartKind);
    const int stepsPerSecond = truncToInt(owner.context->sampleRate);
    for (Envelope& envelope : envelopes_)
        envelope.startEnvelope(note, velocity, 1.0f, stepsPerSecond);
    // Every slot starts at TINY before the fixed slots are set. As a result, a route to a slot
    // nothing writes yet reads the same value on every note.
    std::fill(std::begin(bus_), std::end(bus_), TINY);
    bus_[BUS_ONE] = 1.0f;
    bus_[BUS_NOTE] = note * BYTE_SCALE;
    bus_[BUS_VELOCITY] = velocity * BYTE_SCALE;
    // This is 2^((note - 127) / 12): note 127 gives 1.0 and note 115 gives 0.5.
    bus_[BUS_KEY_FREQUENCY] = static_cast<float>(powF(2.0, note / 12.0) * KEY_127_FRACTION);
    // The noise seed and both phases restart, so each note begins identically.
    noiseSeed_ = 0;
    phase1_ = 0.0f;
    phase2_ = 0.0f;
    return 0;
}

int PatchBusVoice::release() {
    for (Envelope& envelope : envelopes_)
        envelope.releaseEnvelope(releaseVelocity);
    // With no amplitude envelope selected (0), nothing shapes the decay, so the voice finishes at
    // release.
    if (std::clamp(owner.params.getInt(PATCH_AMPLITUDE_ENVELOPE), 0, ENVELOPES) == 0) finish();
    return Voice::release();
}

// These are the control slots the instrument's constructor added to controlCount.
int PatchBusVoice::publishSources() {
    for (int j = 0; j < ENVELOPES; ++j)
        owner.controls.setControl(PUBLISHED_ENVELOPES + j, envelopes_[j].output());
    return 1;
}

// Runs once per block. Every bus selector is clamped into 0..BUS_SIZE-1, so per-sample reads never
// leave bus_. Selector pairs at X and X + 1 name two slots whose product is used. Rate amounts
// carry the frequency scale times 0.1: a scale of 1.0 and an amount of 0.5 give 0.05 cycles per
// sample per unit of slot product. holdPeriod is left unclamped. amplitudeEnvelope is 0 for none,
// or else 1-based.
PatchBusVoice::Sources PatchBusVoice::selectSources(const UnitParams& params) {
    const auto bus = [&](int index) { return std::clamp(params.getInt(index), 0, BUS_SIZE - 1); };
    const auto level = [&](int index) { return params.getFloat(index); };
    const float k = level(PATCH_FREQUENCY_SCALE) * 0.1f;
    Sources s;
    s.rate1A0 = bus(PATCH_OSC1_RATE_A);
    s.rate1A1 = bus(PATCH_OSC1_RATE_A + 1);
    s.rate1B0 = bus(PATCH_OSC1_RATE_B);
    s.rate1B1 = bus(PATCH_OSC1_RATE_B + 1);
    s.rate2A0 = bus(PATCH_OSC2_RATE_A);
    s.rate2A1 = bus(PATCH_OSC2_RATE_A + 1);
    s.rate2B0 = bus(PATCH_OSC2_RATE_B);
    s.rate2B1 = bus(PATCH_OSC2_RATE_B + 1);
    s.rate1A = k * level(PATCH_OSC1_RATE_AMOUNT_A);
    s.rate1B = k * level(PATCH_OSC1_RATE_AMOUNT_B);
    s.rate2A = k * level(PATCH_OSC2_RATE_AMOUNT_A);
    s.rate2B = k * level(PATCH_OSC2_RATE_AMOUNT_B);
    s.osc1Mod = bus(PATCH_OSC1_LEVEL_MOD);
    s.ringMod = bus(PATCH_RING_LEVEL_MOD);
    s.osc2Mod = bus(PATCH_OSC2_LEVEL_MOD);
    s.extra1a = bus(PATCH_EXTRA_1);
    s.extra1b = bus(PATCH_EXTRA_1 + 1);
    s.extra2a = bus(PATCH_EXTRA_2);
    s.extra2b = bus(PATCH_EXTRA_2 + 1);
    s.extra3a = bus(PATCH_EXTRA_3);
    s.extra3b = bus(PATCH_EXTRA_3 + 1);
    s.mixMod0 = bus(PATCH_MIX_GAIN_MOD);
    s.mixMod1 = bus(PATCH_MIX_GAIN_MOD + 1);
    s.outMod1 = bus(PATCH_OUTPUT_GAIN_MOD_1);
    s.outMod2 = bus(PATCH_OUTPUT_GAIN_MOD_2);
    s.outMod3 = bus(PATCH_OUTPUT_GAIN_MOD_3);
    s.postClipA = bus(PATCH_POST_CLIP);
    s.postClipB = bus(PATCH_POST_CLIP + 1);
    s.osc1Level = level(PATCH_OSC1_LEVEL);
    s.ringLevel = level(PATCH_RING_LEVEL);
    s.osc2Level = level(PATCH_OSC2_LEVEL);
    s.extra1Level = level(PATCH_EXTRA_1_LEVEL);
    s.extra2Level = level(PATCH_EXTRA_2_LEVEL);
    s.extra3Level = level(PATCH_EXTRA_3_LEVEL);
    s.mixGain = level(PATCH_MIX_GAIN);
    s.outputGain = level(PATCH_OUTPUT_GAIN);
    s.postClipLevel = level(PATCH_POST_CLIP_LEVEL);
    s.holdPeriod = params.getInt(PATCH_HOLD_PERIOD);
    s.holdSource = bus(PATCH_HOLD_SOURCE);
    s.amplitudeEnvelope = std::clamp(params.getInt(PATCH_AMPLITUDE_ENVELOPE), 0, ENVELOPES);
    return s;
}

bool PatchBusVoice::mixFeedsBack(const Sources& s) {
    // Lists every selector read inside the per-sample loop. If any names a slot that writeMix
    // fills, the block must run sample by sample.
    const int selectors[] = {s.rate1A0, s.rate1A1, s.rate1B0,   s.rate1B1,   s.rate2A0,
                             s.rate2A1, s.rate2B0, s.rate2B1,   s.osc1Mod,   s.ringMod,
                             s.osc2Mod, s.extra1a, s.extra1b,   s.extra2a,   s.extra2b,
                             s.extra3a, s.extra3b, s.mixMod0,   s.mixMod1,   s.outMod1,
                             s.outMod2, s.outMod3, s.postClipA, s.postClipB, s.holdSource};
    for (int selector : selectors) {
        if (selector == BUS_RING || selector == BUS_CLIPPED_MIX || selector == BUS_OUTPUT)
            return true;
    }
    return false;
}

inline PatchBusVoice::MixInputs PatchBusVoice::readMixInputs(const Sources& s, const float* bus,
                                                             float w1, float w2) {
    // The bus is read before writeSources stores this sample's values. Routes through the noise or
    // oscillator slots therefore see the previous sample, while w1 and w2 arrive fresh. Envelopes
    // and sample-and-hold were already updated by stepSources.
    return {w1 * w2 * s.ringLevel * bus[s.ringMod],
            s.osc1Level * w1 * bus[s.osc1Mod],
            s.osc2Level * w2 * bus[s.osc2Mod],
            s.extra1Level * bus[s.extra1a] * bus[s.extra1b],
            s.extra2Level * bus[s.extra2a] * bus[s.extra2b],
            s.extra3Level * bus[s.extra3a] * bus[s.extra3b],
            bus[s.mixMod0],
            bus[s.mixMod1],
            s.postClipLevel * bus[s.postClipA] * bus[s.postClipB],
            bus[s.outMod1],
            bus[s.outMod2],
            bus[s.outMod3]};
}

inline PatchBusVoice::MixOutputs PatchBusVoice::mix(const Sources& s, const MixInputs& in) {
    // The ring product and the output may feed themselves through the bus (a negative rate
    // takes the waveform beyond -1..1, so that such a loop can gain more than 1): held within
    // the ceiling, a runaway stays finite.
    const float ring = holdWithinCeiling(in.ring);
    // The ring term is held within the ceiling before it is summed. Everything up to the soft clip
    // scales together with mixGain and both mix modulators. The post-clip term is added after the
    // clip, so it can reach past -1..1.
    const float sum = (in.osc1 + ring + in.osc2 + in.extra1 + in.extra2 + in.extra3) * s.mixGain *
                      in.mixMod0 * in.mixMod1;
    const float clipped = softClip(sum);
    const float output = holdWithinCeiling((clipped + in.postClip) * s.outputGain * in.outMod1 *
                                           in.outMod2 * in.outMod3);
    return {ring, clipped, output};
}

PatchBusVoice::SampleState PatchBusVoice::loadState() const {
    SampleState state;
    std::copy(std::begin(bus_), std::end(bus_), state.bus);
    state.phase1 = phase1_;
    state.phase2 = phase2_;
    state.holdCounter = holdCounter_;
    return state;
}

void PatchBusVoice::storeState(const SampleState& state) {
    std::copy(std::begin(state.bus), std::end(state.bus), bus_);
    phase1_ = state.phase1;
    phase2_ = state.phase2;
    holdCounter_ = state.holdCounter;
}

// The hold counter reloads and samples only at 0 and otherwise counts down. A period of 3 samples
// at counters 0, 3, 2, 1, 0, that is every fourth sample. A period of 0 samples every sample. A
// negative period samples once and then never changes.
inline void PatchBusVoice::stepSources(const Sources& s, SampleState& state, float& w1, float& w2) {
    float* bus = state.bus;
    if (state.holdCounter == 0) {
        state.holdCounter = s.holdPeriod;
        bus[BUS_SAMPLE_AND_HOLD] = bus[s.holdSource];
    } else if (state.holdCounter > 0) {  // a negative period holds for good
        --state.holdCounter;
    }
    for (int j = 0; j < ENVELOPES; ++j)
        bus[BUS_ENVELOPE_1 + j] = envelopes_[j].stepEnvelope();

    // Each rate is the sum of two terms, each an amount times a product of two slots, so a
    // constant pitch can be routed as BUS_ONE times BUS_KEY_FREQUENCY.
    state.phase1 =
        wrapPhase(static_cast<double>(state.phase1) + s.rate1A * bus[s.rate1A0] * bus[s.rate1A1] +
                  s.rate1B * bus[s.rate1B0] * bus[s.rate1B1]);
    state.phase2 =
        wrapPhase(static_cast<double>(state.phase2) + s.rate2A * bus[s.rate2A0] * bus[s.rate2A1] +
                  s.rate2B * bus[s.rate2B0] * bus[s.rate2B1]);
    w1 = sineOfPhase(state.phase1);
    w2 = sineOfPhase(state.phase2);
}

// This runs after readMixInputs, which is why those slots lag by one sample.
inline void PatchBusVoice::writeSources(SampleState& state, const float* noise,
                                        const float* filtered, int i, float w1, float w2) {
    state.bus[BUS_NOISE] = noise[i];
    state.bus[BUS_FILTERED_NOISE] = filtered[i];
    state.bus[BUS_OSCILLATOR_1] = w1;
    state.bus[BUS_OSCILLATOR_2] = w2;
}

inline void PatchBusVoice::writeMix(SampleState& state, const MixOutputs& m) {
    state.bus[BUS_RING] = m.ring;
    state.bus[BUS_CLIPPED_MIX] = m.clipped;
    state.bus[BUS_OUTPUT] = m.output;
}

// Every sample writes its mix results back before the next one reads the bus, which is what
// feedback routes need.
void PatchBusVoice::runSamples(const Sources& sources, const float* noise, const float* filtered,
                               float* out) {
    const Sources s = sources;
    SampleState state = loadState();
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        float w1, w2;
        stepSources(s, state, w1, w2);
        const MixOutputs m = mix(s, readMixInputs(s, state.bus, w1, w2));
        writeSources(state, noise, filtered, i, w1, w2);
        writeMix(state, m);
        out[i] = m.output;
    }
    storeState(state);
}

// Mix results are never read here, so inputs are buffered and mixed in a second pass. Only the
// last sample's results are written to the bus, which leaves the same end state as the
// sample-by-sample path.
void PatchBusVoice::runSourcesThenMix(const Sources& sources, const float* noise,
                                      const float* filtered, float* out) {
    const Sources s = sources;
    SampleState state = loadState();
    MixInputs inputs[RENDER_BLOCK];
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        float w1, w2;
        stepSources(s, state, w1, w2);
        inputs[i] = readMixInputs(s, state.bus, w1, w2);
        writeSources(state, noise, filtered, i, w1, w2);
    }
    MixOutputs m{};
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        m = mix(s, inputs[i]);
        out[i] = m.output;
    }
    writeMix(state, m);
    storeState(state);
}

// The scratch block holds the noise in its first half and the filtered noise in its second.
int PatchBusVoice::render(float* const*, float* const* outputs) {
    const UnitParams& params = owner.params;
    const Sources sources = selectSources(params);
    float* noise = owner.acquireScratchBlock(2 * RENDER_BLOCK, false);
    float* filtered = noise + RENDER_BLOCK;
    fillNoise(noise, RENDER_BLOCK, 1, &noiseSeed_, 1.0f);

    // The cutoff follows its envelope and bus signal once per block, as they stand before it.
    const int cutoffEnvelope = std::clamp(params.getInt(PATCH_CUTOFF_ENVELOPE), 0, ENVELOPES - 1);
    const float cutoff =
        params.getFloat(PATCH_NOISE_CUTOFF) +
        params.getFloat(PATCH_CUTOFF_ENVELOPE_AMOUNT) * envelopes_[cutoffEnvelope].output() +
        params.getFloat(PATCH_CUTOFF_BUS_AMOUNT) *
            bus_[std::clamp(params.getInt(PATCH_CUTOFF_BUS), 0, BUS_SIZE - 1)];
    noiseFilter_.gain = 1.0f;
    noiseFilter_.cutoffTarget = std::clamp(cutoff, 0.0f, 1.0f);
    noiseFilter_.resonanceTarget = params.getFloat(PATCH_NOISE_RESONANCE);
    noiseFilter_.thirdTarget = params.getFloat(PATCH_NOISE_THIRD);
    noiseFilter_.resonanceCompensation = params.getFloat(PATCH_NOISE_COMPENSATION);
    noiseFilter_.run(params.getInt(PATCH_NOISE_FILTER_MODE), noise, filtered, RENDER_BLOCK);

    // The output overwrites the noise once it has been read.
    if (mixFeedsBack(sources)) {
        // Passing noise as the output is sound because each sample reads noise[i] before writing
        // out[i].
        runSamples(sources, noise, filtered, noise);
    } else {
        runSourcesThenMix(sources, noise, filtered, noise);
    }

    if (sources.amplitudeEnvelope >= 1) checkEnvelope(envelopes_[sources.amplitudeEnvelope - 1]);
    // The result is added to the first output, not written over it.
    blockAdd(noise, outputs[0], RENDER_BLOCK);
    return 1;
}

// Non-finite phases and slots are reset to the values start gives them. The result is true if
// anything was cleared, the filter included.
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
    // Reserves the slots publishSources writes envelope values into.
    controls.controlCount += PatchBusVoice::ENVELOPES;
    for (EnvelopeUnit*& envelope : envelopes_)
        envelope = static_cast<EnvelopeUnit*>(createEnvelopeUnit(context, this));
}

// Each voice keeps a reference to this instrument for its parameters and envelope definitions.
std::unique_ptr<Voice> PatchBusInstrument::createVoice() {
    return std::make_unique<PatchBusVoice>(*this);
}

}  // namespace lantern
