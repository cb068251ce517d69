#include "instruments/wavetable_instrument.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/block_ops.h"
#include "dsp/random.h"
#include "dsp/render_block.h"
#include "dsp/signal_guard.h"
#include "dsp/state_variable.h"
#include "engine/engine_context.h"
#include "instruments/pitch_controls.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr float BYTE_SCALE = 0.007874016f;  // 1/127
constexpr double CYCLE = 4294967296.0;      // 2^32 phase units
constexpr double HZ_AT_KEY_57 = 440.0;
// A group works in frames of four floats: the noise, then oscillators 1..3. Each oscillator
// reads the float before its own as its phase-modulation input, which makes the chain
// noise -> 1 -> 2 -> 3.
constexpr int FRAME = 4;
constexpr int NOISE_SLOT = 0;
constexpr int FIRST_OSCILLATOR_SLOT = 1;
// Added to every odd sample of the mix, so that a silent group's filters never decay into
// denormal numbers.
constexpr float ANTI_DENORMAL = 4e-12f;

// The levels and the noise filter of a block, read once for all groups.
struct Mix {
    float oscillator[WavetableVoice::OSCILLATORS];
    float ring12, ring23, ring13;
    float noise;
    float noiseLow, noiseBand, noiseHigh;
    float noiseFrequency, noiseDamping;  // the state-variable filter's coefficients
    float feedback;                      // times the group's feedback sample
};

Mix readMix(const UnitParams& params) {
    const float master = params.getFloat(WT_MASTER_LEVEL);
    const float frequency = params.getFloat(WT_NOISE_FREQUENCY) * 0.5f;
    const float damping = params.getFloat(WT_NOISE_DAMPING);
    Mix mix{};
    for (int j = 0; j < WavetableVoice::OSCILLATORS; ++j)
        mix.oscillator[j] = params.getFloat(WT_OSC_LEVEL + j) * master;
    mix.ring12 = params.getFloat(WT_RING_1_2) * master;
    mix.ring23 = params.getFloat(WT_RING_2_3) * master;
    mix.ring13 = params.getFloat(WT_RING_1_3) * master;
    mix.noise = params.getFloat(WT_NOISE_LEVEL) * master;
    mix.noiseLow = params.getFloat(WT_NOISE_LOW);
    mix.noiseBand = params.getFloat(WT_NOISE_BAND);
    mix.noiseHigh = params.getFloat(WT_NOISE_HIGH);
    mix.noiseFrequency = frequency * frequency * frequency;
    mix.noiseDamping = damping * damping * damping;
    mix.feedback = 0.1f * params.getFloat(WT_MIX_FEEDBACK);
    return mix;
}

// One filter's settings for a block. Filter 1 tracks the voice's pitch, filter 2 its note.
struct FilterSettings {
    int32_t mode;
    float gain;
    float cutoff;
    float resonance;
    float third;
    float compensation;
};

FilterSettings readFilter(const UnitParams& params, int which, double key) {
    const double base = params.getFloat(WT_FILTER_CUTOFF + which);
    const double tracked =
        base * base * std::exp2(params.getFloat(WT_FILTER_KEY_TRACKING + which) * key / 12.0);
    return {
        .mode = params.getInt(WT_FILTER_MODE + which),
        .gain = params.getFloat(WT_FILTER_GAIN + which),
        // The filter clamps the target to 0..1 itself, but in float arithmetic that loses a
        // huge target; clamped here, a steep key tracking opens the filter fully instead.
        .cutoff = static_cast<float>(std::clamp(tracked, 0.0, 1.0)),
        .resonance = params.getFloat(WT_FILTER_RESONANCE + which),
        .third = params.getFloat(WT_FILTER_THIRD + which),
        .compensation = params.getFloat(WT_FILTER_COMPENSATION + which),
    };
}

void setTargets(VoiceFilter& filter, const FilterSettings& s) {
    filter.gain = s.gain;
    filter.cutoffTarget = s.cutoff;
    filter.resonanceTarget = s.resonance;
    filter.thirdTarget = s.third;
    filter.resonanceCompensation = s.compensation;
}

// How a block's groups run their filters.
struct FilterPlan {
    int routing;  // FilterRouting
    FilterSettings first;
    FilterSettings second;
};

// Filter 2's linked settings follow filter 1's for this generation only, so the stored values
// come back as soon as the link is lifted.
void linkFilters(UnitParams& params) {
    constexpr struct {
        int32_t bit;
        int32_t param;
    } LINKS[] = {
        {LINK_MODE, WT_FILTER_MODE},
        {LINK_GAIN, WT_FILTER_GAIN},
        {LINK_CUTOFF, WT_FILTER_CUTOFF},
        {LINK_RESONANCE, WT_FILTER_RESONANCE},
        {LINK_THIRD, WT_FILTER_THIRD},
        {LINK_COMPENSATION, WT_FILTER_COMPENSATION},
        {LINK_KEY_TRACKING, WT_FILTER_KEY_TRACKING},
    };
    const int32_t mask = params.getInt(WT_FILTER_LINKS);
    for (const auto& link : LINKS) {
        if ((mask & link.bit) != 0) params.copyToOverride(link.param, link.param + 1);
    }
}

FilterPlan planFilters(UnitParams& params, double pitch, int note) {
    // Routings beyond the last one act as the last.
    const int routing =
        std::clamp(params.getInt(WT_FILTER_ROUTING), static_cast<int32_t>(ROUTING_FILTER_1_ONLY),
                   static_cast<int32_t>(ROUTING_SERIAL_LINKED));
    if (routing >= ROUTING_PARALLEL_LINKED) linkFilters(params);
    return {routing, readFilter(params, 0, pitch), readFilter(params, 1, note)};
}

bool usesSecondFilter(int routing) {
    return routing != ROUTING_FILTER_1_ONLY;
}

bool parallelFilters(int routing) {
    return routing == ROUTING_PARALLEL || routing == ROUTING_PARALLEL_LINKED;
}

// A phase in cycles as phase units, modulo one cycle (truncated, as the processor converts).
uint32_t phaseUnits(double cycles) {
    const double units = std::fmod(cycles * CYCLE, CYCLE);
    return std::isfinite(units) ? static_cast<uint32_t>(static_cast<int64_t>(units)) : 0u;
}

void setUpOscillators(WavetableVoice::Group& group, const UnitParams& params, double basePitch,
                      double side, double sampleRate) {
    for (int j = 0; j < WavetableVoice::OSCILLATORS; ++j) {
        OscillatorState& o = group.oscillators[j];
        // A negative phase offset also fixes the oscillator's pitch, whatever the note.
        const float offset = params.getFloat(WT_PHASE_OFFSET + j);
        const double semitones = params.getInt(WT_OSC_COARSE + j) +
                                 0.01 * params.getInt(WT_OSC_FINE + j) +
                                 (offset >= 0.0f ? basePitch : 0.0) + side;
        o.phaseOffset =
            phaseUnits(std::fabs(offset) + params.getFloat(WT_FEEDBACK_PHASE + j) *
                                               static_cast<double>(group.feedbackSample));
        o.interpolation = params.getInt(WT_INTERPOLATION + j);
        // At or above half the sample rate the conversion gives 0x80000000, a silent level.
        o.increment = static_cast<uint32_t>(
            truncToInt(powF(2.0, semitones / 12.0) * HZ_AT_KEY_57 * CYCLE / sampleRate));
        o.resolutionShift = params.getInt(WT_RESOLUTION_SHIFT + j);
        o.modulationAmount = params.getFloat(WT_MODULATION + j);
        o.feedbackAmount = params.getFloat(WT_SELF_FEEDBACK + j);
        o.subLevel = params.getFloat(WT_SUB_LEVEL + j);
        o.unisonCount = std::clamp(params.getInt(WT_UNISON_COUNT + j), 0, MAX_UNISON);
        o.unisonSpread = truncToInt(params.getFloat(WT_UNISON_SPREAD + j) *
                                    static_cast<double>(o.increment) * 0.1);
        o.warp = static_cast<float>((params.getInt(WT_WARP + j) - 5000.0) * 0.0001);
    }
}

// Filtered white noise into the noise slot of every frame: a state-variable filter run twice
// per sample, the second time with no input. Strong damping at a high frequency makes it grow
// without bound, so its states are held within the ceiling.
void renderNoise(WavetableVoice::Group& group, const Mix& mix, uint32_t& seed, float* frames) {
    fillNoise(frames + NOISE_SLOT, RENDER_BLOCK, FRAME, &seed, 1.0f);
    const float f = mix.noiseFrequency;
    const float q = mix.noiseDamping;
    float low = group.noiseLow;
    float band = group.noiseBand;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        float& slot = frames[i * FRAME + NOISE_SLOT];
        stateVariableStep(low, band, f, q, slot);
        const float high = stateVariableStep<HeldFloat>(low, band, f, q, NO_INPUT);
        slot = mix.noiseBand * band + mix.noiseLow * low + mix.noiseHigh * high;
    }
    group.noiseLow = low;
    group.noiseBand = band;
}

// Sources that neither the mix nor a modulation input needs are skipped; their slots keep finite
// leftovers that the mix multiplies by 0.
void renderGroupSources(WavetableVoice::Group& group, const Mix& mix,
                        WavetableInstrument& instrument, float* frames) {
    const OscillatorState* o = group.oscillators;
    if (mix.noise != 0.0f || o[0].modulationAmount != 0.0f)
        renderNoise(group, mix, instrument.noiseSeed(), frames);
    const bool needed[WavetableVoice::OSCILLATORS] = {
        mix.oscillator[0] != 0.0f || o[1].modulationAmount != 0.0f || mix.ring12 != 0.0f ||
            mix.ring13 != 0.0f,
        mix.oscillator[1] != 0.0f || o[2].modulationAmount != 0.0f || mix.ring12 != 0.0f ||
            mix.ring23 != 0.0f,
        mix.oscillator[2] != 0.0f || mix.ring23 != 0.0f || mix.ring13 != 0.0f,
    };
    for (int j = 0; j < WavetableVoice::OSCILLATORS; ++j) {
        if (!needed[j]) continue;
        const WavetableBank& bank = instrument.bank(instrument.params.getInt(WT_WAVETABLE + j));
        renderWavetable(bank, group.oscillators[j], frames + FIRST_OSCILLATOR_SLOT + j,
                        RENDER_BLOCK, FRAME);
    }
}

// Mixes each frame into sample i of the signal, which may be the frames' own block: frame i
// starts at float 4i, so every frame is read before its floats are overwritten.
void mixFrames(const Mix& mix, float feedbackSample, const float* frames, float* signal) {
    const float feedback = mix.feedback * feedbackSample;
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float* frame = frames + i * FRAME;
        const float n = frame[0], o1 = frame[1], o2 = frame[2], o3 = frame[3];
        signal[i] = o1 * (mix.oscillator[0] + mix.ring12 * o2 + mix.ring13 * o3) +
                    o2 * (mix.oscillator[1] + mix.ring23 * o3) + o3 * mix.oscillator[2] +
                    n * mix.noise + ((i & 1) != 0 ? ANTI_DENORMAL : 0.0f) + feedback;
    }
}

// Advances an LFO by one block and returns its value for the block. A negative rate counts
// cycles per beat of the song's tempo instead of per second.
float stepLfo(OscillatorState& lfo, const WavetableInstrument& instrument, int k) {
    const UnitParams& params = instrument.params;
    double rate = params.getFloat(WT_LFO_RATE + k) *
                  static_cast<double>(instrument.context->invSampleRate) * CYCLE;
    if (rate < 0.0) rate *= instrument.context->tempo * (-1.0 / 60.0);
    lfo.increment = static_cast<uint32_t>(truncToInt(rate));
    return readWavetableLfo(instrument.bank(params.getInt(WT_LFO_WAVETABLE + k)), lfo,
                            RENDER_BLOCK);
}

bool lfoPerVoice(const UnitParams& params, int k) {
    return params.getInt(WT_LFO_PER_VOICE + k) != 0;
}

}  // namespace

WavetableVoice::WavetableVoice(WavetableInstrument& owner) : Voice(owner), instrument_(owner) {}

int WavetableVoice::reset() {
    for (int j = 0; j < ENVELOPES; ++j)
        envelopes_[j].bind(instrument_.envelopeDefinition(j));
    const bool restartOscillators = owner.params.getInt(WT_RESET_PHASES) != 0;
    for (Group& group : groups_) {
        group.feedbackSample = 0.0f;
        group.filters[0] = VoiceFilter{};
        group.filters[1] = VoiceFilter{};
        if (restartOscillators)
            std::fill(std::begin(group.oscillators), std::end(group.oscillators),
                      OscillatorState{});
    }
    std::fill(std::begin(lfos_), std::end(lfos_), OscillatorState{});
    return Voice::reset();
}

int WavetableVoice::start(int restartKind) {
    Voice::start(restartKind);
    randomDetune_ = drawBipolar(instrument_.noiseSeed());
    if (restartKind == START_LEGATO) {
        for (Envelope& envelope : envelopes_)
            envelope.reholdEnvelope();
    } else {
        const int stepsPerSecond = truncToInt(owner.context->sampleRate);
        for (Envelope& envelope : envelopes_)
            envelope.startEnvelope(note, velocity, 1.0f, stepsPerSecond);
    }
    return 0;
}

int WavetableVoice::release() {
    for (Envelope& envelope : envelopes_)
        envelope.releaseEnvelope(releaseVelocity);
    return Voice::release();
}

int WavetableVoice::publishSources() {
    const UnitParams& params = owner.params;
    ControlBlock& controls = owner.controls;
    glideNote = glideTowards(glideNote, note, params, WT_GLIDE_TIME, owner.context->sampleRate);
    // The fixed detune's factor depends on its seed parameter alone: every note gets the same.
    uint32_t detuneSeed = static_cast<uint32_t>(params.getInt(WT_DETUNE_SEED));
    const double detune =
        params.getFloat(WT_DETUNE) * static_cast<double>(drawBipolar(detuneSeed)) +
        params.getFloat(WT_RANDOM_DETUNE) * static_cast<double>(randomDetune_);
    const double pitch =
        owner.queryRootSetting(ROOT_TRANSPOSE) + 0.01 * owner.queryRootSetting(ROOT_FINE_TUNE) +
        params.getInt(WT_COARSE_TUNE) + glideNote + 0.01 * params.getInt(WT_FINE_TUNE) + detune +
        bendSemitones(controls.getControl(CONTROL_PITCH_BEND), params, WT_BEND_DOWN);
    pitch_ = static_cast<float>(pitch);
    controls.setControl(WT_CONTROL_PITCH, static_cast<float>(pitch * BYTE_SCALE));
    for (int k = 0; k < LFOS; ++k) {
        if (lfoPerVoice(params, k))
            controls.setControl(WT_CONTROL_LFO + k, stepLfo(lfos_[k], instrument_, k));
    }
    // The amplitude envelope steps per sample in the render; the others move once per block.
    controls.setControl(WT_CONTROL_ENVELOPE, envelopes_[0].output());
    for (int j = 1; j < ENVELOPES; ++j)
        controls.setControl(WT_CONTROL_ENVELOPE + j, envelopes_[j].advanceEnvelope(RENDER_BLOCK));
    return 1;
}

void WavetableVoice::renderSources(const Block& block) {
    UnitParams& params = owner.params;
    const Mix mix = readMix(params);
    const FilterPlan filters = planFilters(params, pitch_, note);
    const int groups = instrument_.blockChannels();
    // The pitch comes back from the control values, where routes may have seen it.
    const double basePitch = owner.controls.getControl(WT_CONTROL_PITCH) * 127.0 - 57.0;
    const double stereoDetune = groups == 1 ? 0.0 : params.getFloat(WT_STEREO_DETUNE);
    const double sampleRate = owner.context->sampleRate;

    // Group by group, in order, as they share the noise generator.
    ScratchScope frame(*owner.context);
    for (int g = 0; g < groups; ++g) {
        Group& group = groups_[g];
        float* frames = owner.acquireScratchBlock(FRAME * RENDER_BLOCK, true);
        setUpOscillators(group, params, basePitch, g == 0 ? -stereoDetune : stereoDetune,
                         sampleRate);
        renderGroupSources(group, mix, instrument_, frames);
        mixFrames(mix, group.feedbackSample, frames, block.signal[g]);
        setTargets(group.filters[0], filters.first);
        setTargets(group.filters[1], filters.second);
        // A parallel filter that writes nothing leaves near-silence to be added.
        if (parallelFilters(filters.routing)) blockFill(block.spare[g], RENDER_BLOCK, TINY);
    }
    groupsInBlock_ = groups;
    routing_ = filters.routing;
    filterModes_[0] = filters.first.mode;
    filterModes_[1] = filters.second.mode;
}

void WavetableVoice::stepAmplitudes(WavetableVoice* const* voices, const Block* blocks, int count) {
    // Sample by sample across the voices: each envelope's step waits on its previous one, and
    // the voices' chains overlap.
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        for (int v = 0; v < count; ++v)
            blocks[v].amplitude[i] = voices[v]->envelopes_[0].stepEnvelope();
    }
}

void WavetableVoice::runFilterStage(int which, WavetableVoice* const* voices, const Block* blocks,
                                    int count) {
    constexpr int MOST = FILTERED_TOGETHER * GROUPS;
    VoiceFilter* filters[MOST];
    const float* inputs[MOST];
    float* outputs[MOST];
    int32_t modes[MOST];
    int jobs = 0;
    for (int v = 0; v < count; ++v) {
        WavetableVoice& voice = *voices[v];
        if (which == 1 && !usesSecondFilter(voice.routing_)) continue;
        const bool toSpare = which == 0 && parallelFilters(voice.routing_);
        for (int g = 0; g < voice.groupsInBlock_; ++g) {
            filters[jobs] = &voice.groups_[g].filters[which];
            inputs[jobs] = blocks[v].signal[g];
            outputs[jobs] = toSpare ? blocks[v].spare[g] : blocks[v].signal[g];
            modes[jobs] = voice.filterModes_[which];
            ++jobs;
        }
    }
    // The filters are independent of each other: those of one mode run together, in the
    // lanes of one vector.
    bool done[MOST] = {};
    for (int j = 0; j < jobs; ++j) {
        if (done[j]) continue;
        VoiceFilter* together[MOST];
        const float* from[MOST];
        float* to[MOST];
        int n = 0;
        for (int k = j; k < jobs; ++k) {
            if (done[k] || modes[k] != modes[j]) continue;
            together[n] = filters[k];
            from[n] = inputs[k];
            to[n] = outputs[k];
            ++n;
            done[k] = true;
        }
        VoiceFilter::runTogether(modes[j], together, from, to, n, RENDER_BLOCK);
    }
}

static_assert(WavetableVoice::FILTERED_TOGETHER * WavetableVoice::GROUPS <=
              VoiceFilter::MAX_TOGETHER);

void WavetableVoice::runFilters(WavetableVoice* const* voices, const Block* blocks, int count) {
    runFilterStage(0, voices, blocks, count);
    runFilterStage(1, voices, blocks, count);
    for (int v = 0; v < count; ++v) {
        if (!parallelFilters(voices[v]->routing_)) continue;
        for (int g = 0; g < voices[v]->groupsInBlock_; ++g)
            blockAdd(blocks[v].spare[g], blocks[v].signal[g], RENDER_BLOCK);
    }
}

void WavetableVoice::addToOutputs(const Block& block, float* const* outputs) {
    for (int g = 0; g < groupsInBlock_; ++g) {
        // The feedback loop gains more than 1 with a strong filter gain or resonance: held
        // within the ceiling, a runaway stays finite.
        groups_[g].feedbackSample = holdWithinCeiling(block.signal[g][0]);
        float* out = outputs[g];
        for (int i = 0; i < RENDER_BLOCK; ++i)
            out[i] += block.signal[g][i] * block.amplitude[i];
    }
    checkEnvelope(envelopes_[0]);
}

int WavetableVoice::render(float* const*, float* const* outputs) {
    Block block{};
    for (int g = 0; g < GROUPS; ++g) {
        block.signal[g] = owner.acquireScratchBlock(RENDER_BLOCK, false);
        block.spare[g] = owner.acquireScratchBlock(RENDER_BLOCK, false);
    }
    block.amplitude = owner.acquireScratchBlock(RENDER_BLOCK, false);
    renderSources(block);
    WavetableVoice* self = this;
    stepAmplitudes(&self, &block, 1);
    runFilters(&self, &block, 1);
    addToOutputs(block, outputs);
    return groupsInBlock_;
}

bool WavetableVoice::clearNonFiniteState() {
    bool cleared = false;
    for (Group& group : groups_) {
        cleared |= group.filters[0].clearNonFiniteState();
        cleared |= group.filters[1].clearNonFiniteState();
        if (!std::isfinite(group.noiseLow) || !std::isfinite(group.noiseBand) ||
            !std::isfinite(group.feedbackSample)) {
            group.noiseLow = 0.0f;
            group.noiseBand = 0.0f;
            group.feedbackSample = 0.0f;
            cleared = true;
        }
    }
    return cleared;
}

WavetableInstrument::WavetableInstrument(EngineContext& context, Unit* parent)
    : PolyInstrument(context, parent, 0, POOL_SIZE, {WT_VOICE_MODE, WT_POLYPHONY, WT_STEAL_POLICY}),
      banks_(wavetableBanks()) {
    controls.controlCount += WT_CONTROL_COUNT;
    params.resizeParams(WT_PARAM_COUNT);
    for (EnvelopeUnit*& envelope : envelopes_)
        envelope = static_cast<EnvelopeUnit*>(createEnvelopeUnit(context, this));
    constexpr int BLOCKS_PER_VOICE = 2 * WavetableVoice::GROUPS + 1;
    blockStorage_ = AlignedArray<float>(static_cast<size_t>(WavetableVoice::FILTERED_TOGETHER) *
                                        BLOCKS_PER_VOICE * RENDER_BLOCK);
    float* next = blockStorage_.data();
    const auto take = [&next] { return std::exchange(next, next + RENDER_BLOCK); };
    for (WavetableVoice::Block& block : blocks_) {
        for (int g = 0; g < WavetableVoice::GROUPS; ++g) {
            block.signal[g] = take();
            block.spare[g] = take();
        }
        block.amplitude = take();
    }
}

int WavetableInstrument::outputChannels() {
    return std::clamp(params.getInt(WT_STEREO), 0, 1) + 1;
}

int WavetableInstrument::process(float* const* inputs, float* const* outputs, int channel) {
    // Fixed here, so that a route moving the stereo switch per voice cannot make a voice write
    // a channel the block does not have.
    blockChannels_ = outputChannels();
    for (int k = 0; k < WavetableVoice::LFOS; ++k) {
        if (!lfoPerVoice(params, k))
            controls.setControl(WT_CONTROL_LFO + k, stepLfo(sharedLfos_[k], *this, k));
    }
    return PolyInstrument::process(inputs, outputs, channel);
}

std::unique_ptr<Voice> WavetableInstrument::createVoice() {
    return std::make_unique<WavetableVoice>(*this);
}

void WavetableInstrument::renderVoiceList(Voice* const* voices, int count, float* const*,
                                          float* const* outputs) {
    constexpr int TOGETHER = WavetableVoice::FILTERED_TOGETHER;
    for (int first = 0; first < count; first += TOGETHER) {
        const int n = std::min(TOGETHER, count - first);
        WavetableVoice* chunk[TOGETHER];
        for (int v = 0; v < n; ++v) {
            chunk[v] = static_cast<WavetableVoice*>(voices[first + v]);
            ScratchScope voiceFrame(*context);
            prepareVoice(*chunk[v], 0.0f);
            chunk[v]->renderSources(blocks_[v]);
        }
        WavetableVoice::stepAmplitudes(chunk, blocks_, n);
        WavetableVoice::runFilters(chunk, blocks_, n);
        for (int v = 0; v < n; ++v) {
            chunk[v]->addToOutputs(blocks_[v], outputs);
            chunk[v]->clearNonFiniteState();
        }
    }
}

}  // namespace lantern
