/*
 * Renders the four-oscillator subtractive voice by packing one or more voices side by side into
 * SubtractiveLanes and handing them to renderSubtractiveLanes. Each voice first publishes its
 * pitch and envelope values as instrument controls. loadLane then reads the pitch back, recomputes
 * oscillator increments and filter settings, and copies the voice's oscillator and filter state
 * into lane k. stepEnvelopes fills the interleaved amplitude and modulation frames, the lanes
 * render, and storeLane copies the state back and adds that lane's left and right output. One
 * LaneWork, owned by the instrument, serves every voice, so each load, render and store happens
 * within a single render call.
 */
#include "instruments/subtractive_instrument.h"

#include <algorithm>
#include <cmath>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "instruments/pitch_controls.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr float BYTE_SCALE = 0.007874016f;                       // 1/127
constexpr int PUBLISHED_AMPLITUDE = CONTROL_TYPE_BASE;           // 170
constexpr int PUBLISHED_MODULATION = CONTROL_TYPE_BASE + 1;      // 171
constexpr int PUBLISHED_PITCH = CONTROL_TYPE_BASE + 2;           // 172: pitch / 127
// Phase increment per sub-sample for 440 Hz at four sub-samples a sample; at 48000 Hz it gives 440
// x 2^30 / 48000, about 9842633 a step.
constexpr double PHASE_PER_HZ_AT_KEY_57 = 440.0 * 1073741824.0;  // 2^32 per cycle, 4 steps
constexpr double THRESHOLD_SCALE = 429496.71875;                 // 2^32 / 10000
constexpr uint32_t SQUARE_MASK = 0x80000000u;
constexpr uint32_t SAWTOOTH_MASK = 0xFFFFFF00u;
constexpr uint32_t NO_SYNC = ~0u;

// Pan gain of one side; a pan beyond -1..1 silences that side instead of making it NaN.
float panGain(float side) {
    // Examples: side 0 gives sqrt(0.5), about 0.707; side 1 gives about 0.9995; side -1 gives
    // sqrt(0.001), about 0.032, so a hard pan leaves a trace on the far side.
    return std::sqrt(std::max(0.0f, 0.5f + 0.499f * side));
}

// Maps ten-thousandths of a cycle to a phase: 5000 gives 2^31, half a cycle. 10000 would give
// 2^32, so it is clamped to UINT32_MAX, and negative values clamp to 0.
uint32_t pulseThreshold(int32_t tenThousandths) {
    return static_cast<uint32_t>(
        std::clamp(tenThousandths * THRESHOLD_SCALE, 0.0, static_cast<double>(UINT32_MAX)));
}

}  // namespace

SubtractiveVoice::SubtractiveVoice(SubtractiveInstrument& owner)
    : Voice(owner), instrument_(owner) {}

int SubtractiveVoice::reset() {
    // The envelopes are rebound to the instrument's two definition children on each reset, so
    // edits to those definitions reach the voice here.
    amplitude_.bind(instrument_.envelopeDefinition(0));
    modulation_.bind(instrument_.envelopeDefinition(1));
    return Voice::reset();
}

int SubtractiveVoice::start(int restartKind) {
    Voice::start(restartKind);
    for (int j = 0; j < OSCILLATORS; ++j) {
        Oscillator& o = oscillators_[j];
        o.phase = 0;
        // All ones means no sync reset pending and no half cycle seen, so a new note never starts
        // with a stale sync.
        o.syncMask = NO_SYNC;
        o.halfCycle = NO_SYNC;
        // The stored value, read as x 0.001 and scaled by 100, becomes semitones: a stored 120
        // gives a 12-semitone sweep.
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
    // Glide moves once per call, so its rate depends on this being called once a block.
    glideNote = glideTowards(glideNote, note, params, SUB_GLIDE_TIME, owner.context->sampleRate);
    const double pitch =
        owner.queryRootSetting(ROOT_TRANSPOSE) + 0.01 * owner.queryRootSetting(ROOT_FINE_TUNE) +
        params.getInt(SUB_COARSE_TUNE) + 0.01 * params.getInt(SUB_FINE_TUNE) + glideNote +
        bendSemitones(owner.controls.getControl(CONTROL_PITCH_BEND), params, SUB_BEND_DOWN);
    // Pitch is divided by 127 so that routes see it as a control value; loadLane multiplies it
    // back.
    owner.controls.setControl(PUBLISHED_PITCH, static_cast<float>(pitch * BYTE_SCALE));
    owner.controls.setControl(PUBLISHED_AMPLITUDE, amplitude_.output());
    owner.controls.setControl(PUBLISHED_MODULATION, modulation_.output());
    return 1;
}

int SubtractiveVoice::render(float* const*, float* const* outputs) {
    SubtractiveInstrument::LaneWork& work = instrument_.laneWork();
    // A fresh SubtractiveLanes puts defaults in the unused lanes before this voice fills lane 0.
    work.lanes = SubtractiveLanes{};
    loadLane(work.lanes, 0);
    SubtractiveVoice* self = this;
    stepEnvelopes(&self, 1, work.amplitude, work.modulation);
    SubtractiveInstrument::renderLanes(work, 1);
    storeLane(work.lanes, 0, work.left, work.right, outputs);
    return 2;
}

void SubtractiveVoice::loadLane(SubtractiveLanes& lanes, int k) {
    // The pitch comes back from the control values, where routes may have seen it.
    const double basePitch = owner.controls.getControl(PUBLISHED_PITCH) * 127.0 - 57.0;
    setUpOscillators(basePitch, truncToInt(owner.context->sampleRate));
    loadOscillators(lanes, k);
    loadFilters(lanes, k);
}

void SubtractiveVoice::stepEnvelopes(SubtractiveVoice* const* voices, int count, float* amplitude,
                                     float* modulation) {
    // Sample by sample across the voices: each envelope's step waits on its previous one, and
    // the voices' chains overlap.
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        for (int k = 0; k < count; ++k) {
            // Frames are interleaved by sample: lane k of sample i sits at i x LANES + k, the
            // layout the lane renderer and storeLane read.
            amplitude[i * SubtractiveLanes::LANES + k] = voices[k]->amplitude_.stepEnvelope();
            modulation[i * SubtractiveLanes::LANES + k] = voices[k]->modulation_.stepEnvelope();
        }
    }
}

void SubtractiveVoice::storeLane(const SubtractiveLanes& lanes, int k, const float* left,
                                 const float* right, float* const* outputs) {
    for (int j = 0; j < OSCILLATORS; ++j) {
        const SubtractiveLanes::Oscillators& lane = lanes.oscillators[j];
        // The lane renderer advanced phases and sync flags; taking them back carries the waveform
        // across blocks.
        oscillators_[j].phase = lane.phase[k];
        oscillators_[j].syncMask = lane.syncMask[k];
        oscillators_[j].halfCycle = lane.halfCycle[k];
    }
    for (int f = 0; f < FILTERS; ++f) {
        filters_[f].low = lanes.filters[f].low[k];
        filters_[f].band = lanes.filters[f].band[k];
    }
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        // Adds rather than writes, so each voice of the block sums into the same outputs.
        outputs[0][i] += left[i * SubtractiveLanes::LANES + k];
        outputs[1][i] += right[i * SubtractiveLanes::LANES + k];
    }
    checkEnvelope(amplitude_);
}

bool SubtractiveVoice::clearNonFiniteState() {
    bool cleared = false;
    for (Filter& f : filters_) {
        // Only the float filter states are checked; oscillator state is integer and cannot become
        // non-finite.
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
        // Any waveform value other than 0, including out-of-range ones, gets the sawtooth mask;
        // only 2 gets the half-height shift.
        o.waveMask = waveform == 0 ? SQUARE_MASK : SAWTOOTH_MASK;
        o.waveShift = waveform == 2 ? 10 : 9;
        o.threshold = pulseThreshold(params.getInt(SUB_PULSE_THRESHOLD + j));
        const float decay = params.getFloat(SUB_SWEEP_DECAY + j);
        // Sweep shrinks by 0.001^(block / (decay x rate)) each block, reaching 1/1000 after decay
        // seconds; the increment above already used the undecayed value.
        if (decay > 0.0f) {
            o.sweep = flushTiny(static_cast<float>(
                o.sweep * powF(0.001, RENDER_BLOCK / (static_cast<double>(decay) * sampleRate))));
        }
    }
}

// Oscillators 1 and 2 make signal A, 3 and 4 signal B. Each oscillator builds its sub-samples
// by putting the phase's top bits into a float's mantissa.
void SubtractiveVoice::loadOscillators(SubtractiveLanes& lanes, int k) const {
    const UnitParams& params = owner.params;
    for (int j = 0; j < OSCILLATORS; ++j) {
        const Oscillator& o = oscillators_[j];
        SubtractiveLanes::Oscillators& lane = lanes.oscillators[j];
        lane.phase[k] = o.phase;
        lane.increment[k] = o.increment;
        lane.threshold[k] = o.threshold;
        lane.waveMask[k] = o.waveMask;
        lane.waveShift[k] = static_cast<uint32_t>(o.waveShift);
        lane.syncMask[k] = o.syncMask;
        lane.halfCycle[k] = o.halfCycle;
        // Clamped to 0..4 so a lane never names an oscillator that does not exist; 0 means no
        // sync.
        lane.syncSource[k] = std::clamp(params.getInt(SUB_SYNC + j), 0, OSCILLATORS);
        lane.level[k] = params.getFloat(SUB_OSC_LEVEL + j);
    }
}

void SubtractiveVoice::setUpFilter(Filter& f, int pair) const {
    const UnitParams& params = owner.params;
    f.cutoffBase = params.getFloat(SUB_CUTOFF + pair);
    f.dampingBase = 1.0f - params.getFloat(SUB_RESONANCE + pair);
    // The added 0.001 keeps a zero envelope amount from being exactly zero.
    f.cutoffEnvelope = params.getFloat(SUB_CUTOFF_ENVELOPE + pair) + 0.001f;
    f.dampingEnvelope = params.getFloat(SUB_DAMPING_ENVELOPE + pair);
    f.bandDamping = 1.0f - params.getFloat(SUB_BAND_DAMPING + pair);
    f.drive = params.getFloat(SUB_DRIVE + pair) * 100.0f + 1.0f;
    f.offset = params.getFloat(SUB_OFFSET + pair) * 100.0f;
    f.lowAmount = params.getFloat(SUB_LOW_AMOUNT + pair);
    f.bandAmount = params.getFloat(SUB_BAND_AMOUNT + pair);
    f.highAmount = params.getFloat(SUB_HIGH_AMOUNT + pair);
}

void SubtractiveVoice::loadFilters(SubtractiveLanes& lanes, int k) {
    const UnitParams& params = owner.params;
    setUpFilter(filters_[0], 0);
    // Linking loads filter 1's parameters into filter 2 but leaves filter 2's own low and band
    // state untouched.
    setUpFilter(filters_[1], params.getInt(SUB_LINK_FILTERS) != 0 ? 0 : 1);
    for (int f = 0; f < FILTERS; ++f) {
        const Filter& from = filters_[f];
        SubtractiveLanes::Filters& lane = lanes.filters[f];
        lane.low[k] = from.low;
        lane.band[k] = from.band;
        lane.cutoffBase[k] = from.cutoffBase;
        lane.dampingBase[k] = from.dampingBase;
        lane.cutoffEnvelope[k] = from.cutoffEnvelope;
        lane.dampingEnvelope[k] = from.dampingEnvelope;
        lane.bandDamping[k] = from.bandDamping;
        lane.drive[k] = from.drive;
        lane.offset[k] = from.offset;
        lane.lowAmount[k] = from.lowAmount;
        lane.bandAmount[k] = from.bandAmount;
        lane.highAmount[k] = from.highAmount;
    }
    lanes.routing[k] = params.getFloat(SUB_ROUTING);
    const float pan1 = params.getFloat(SUB_PAN_1);
    const float pan2 = params.getFloat(SUB_PAN_2);
    // The sign of pan is flipped for the left side, so -1 drives the left gain near 1 and the
    // right gain near 0.032.
    lanes.left1[k] = panGain(-pan1);
    lanes.right1[k] = panGain(pan1);
    lanes.left2[k] = panGain(-pan2);
    lanes.right2[k] = panGain(pan2);
}

SubtractiveInstrument::SubtractiveInstrument(EngineContext& context, Unit* parent)
    : PolyInstrument(context, parent, 0, POOL_SIZE,
                     {SUB_VOICE_MODE, SUB_POLYPHONY, SUB_STEAL_POLICY}) {
    // The three published values take the control numbers just past the base set, 170 to 172.
    controls.controlCount += 3;  // 170..172: envelope values and pitch of the prepared voice
    params.resizeParams(SUB_PARAM_COUNT);
    for (EnvelopeUnit*& envelope : envelopes_)
        envelope = static_cast<EnvelopeUnit*>(createEnvelopeUnit(context, this));
    // One work area serves every voice and every block, including the single-voice render path.
    laneWork_ = std::make_unique<LaneWork>();
}

std::unique_ptr<Voice> SubtractiveInstrument::createVoice() {
    return std::make_unique<SubtractiveVoice>(*this);
}

namespace {

// Oscillators that no lane hears and that take no part in a sync need not run.
uint32_t silentOscillators(const SubtractiveLanes& lanes, int voices) {
    uint32_t silent = 0;
    for (int j = 0; j < SubtractiveLanes::OSCILLATORS; ++j) {
        bool quiet = true;
        for (int k = 0; k < voices && quiet; ++k) {
            // Quiet in a lane only if the oscillator has zero level, is not itself synced, and no
            // oscillator of that lane syncs to it (sync sources count from 1). For example,
            // oscillator 3 at level 0 still runs if oscillator 1's sync is 3.
            quiet =
                lanes.oscillators[j].level[k] == 0.0f && lanes.oscillators[j].syncSource[k] == 0;
            for (const SubtractiveLanes::Oscillators& other : lanes.oscillators)
                quiet = quiet && other.syncSource[k] != j + 1;
        }
        // Bit j set means oscillator j is silent across every loaded lane; a lane that needs it
        // clears the bit.
        if (quiet) silent |= 1u << j;
    }
    return silent;
}

}  // namespace

void SubtractiveInstrument::renderLanes(LaneWork& work, int voices) {
    // Computed over the first `voices` lanes only, so default lanes beyond them cannot keep an
    // oscillator running.
    work.lanes.silentOscillators = silentOscillators(work.lanes, voices);
    const SubtractiveFrames frames{work.amplitude, work.modulation, work.left, work.right};
    renderSubtractiveLanes(work.lanes, voices, frames, RENDER_BLOCK);
}

void SubtractiveInstrument::renderVoiceList(Voice* const* voices, int count, float* const*,
                                            float* const* outputs) {
    constexpr int LANES = SubtractiveLanes::LANES;
    LaneWork& work = *laneWork_;
    for (int first = 0; first < count; first += LANES) {
        const int n = std::min(LANES, count - first);
        // Each chunk starts from default lanes, so a short final chunk carries no state from the
        // previous chunk.
        work.lanes = SubtractiveLanes{};
        SubtractiveVoice* chunk[LANES];
        for (int v = 0; v < n; ++v) {
            chunk[v] = static_cast<SubtractiveVoice*>(voices[first + v]);
            // Route evaluation and loadLane must alternate voice by voice: the published controls
            // are shared, and loadLane reads the pitch just prepared for this voice.
            prepareVoice(*chunk[v], 0.0f);
            chunk[v]->loadLane(work.lanes, v);
        }
        SubtractiveVoice::stepEnvelopes(chunk, n, work.amplitude, work.modulation);
        renderLanes(work, n);
        for (int v = 0; v < n; ++v) {
            chunk[v]->storeLane(work.lanes, v, work.left, work.right, outputs);
            // Clearing after the store means a filter that went non-finite restarts from zero on
            // the next block.
            chunk[v]->clearNonFiniteState();
        }
    }
}

}  // namespace lantern
