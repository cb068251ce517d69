#pragma once

#include <cstdint>
#include <memory>

#include "engine/envelope_unit.h"
#include "engine/unit_type_table.h"
#include "engine/wavetable_bank.h"
#include "instruments/poly_instrument.h"
#include "instruments/voice_filter.h"
#include "instruments/wavetable_oscillator.h"
#include "runtime/memory.h"

namespace lantern {

// Parameters of the wavetable instrument. Groups of three (oscillators 1..3) and pairs (filters
// 1 and 2, LFOs 1 and 2) start at the index named. "Float" parameters are read as value x 0.001,
// the others as the stored integer.
enum WavetableParam : int32_t {
    WT_FINE_TUNE = 0,             // cents
    WT_COARSE_TUNE = 1,           // semitones
    WT_DETUNE_SEED = 2,           // picks the fixed detune's random factor, the same for every note
    WT_DETUNE = 3,                // float semitones, times that factor (-1..1)
    WT_RANDOM_DETUNE = 4,         // float semitones, times a new random value per note
    WT_GLIDE_TIME = 5,            // float seconds to 1/1000 of the distance; 0 = none
    WT_BEND_DOWN = 6,             // cents for a full downward wheel, applied as -wheel x value
    WT_BEND_UP = 7,               // cents for a full upward wheel
    WT_BEND_STEP_DOWN = 8,        // cents the downward bend moves in; 0 = whole cents
    WT_BEND_STEP_UP = 9,          // cents the upward bend moves in; 0 = whole cents
    WT_MASTER_LEVEL = 10,         // float, scales the seven levels below
    WT_OSC_LEVEL = 11,            // x3: float
    WT_RING_1_2 = 14,             // float, level of oscillator 1 x oscillator 2
    WT_RING_2_3 = 15,             // float, level of oscillator 2 x oscillator 3
    WT_RING_1_3 = 16,             // float, level of oscillator 1 x oscillator 3
    WT_NOISE_LEVEL = 17,          // float
    WT_NOISE_LOW = 18,            // float, the noise filter's low-pass output amount
    WT_NOISE_BAND = 19,           // float, band-pass amount
    WT_NOISE_HIGH = 20,           // float, high-pass amount
    WT_NOISE_FREQUENCY = 21,      // float; the coefficient is (value / 2)^3
    WT_NOISE_DAMPING = 22,        // float; the coefficient is value^3
    WT_INTERPOLATION = 23,        // x3: Interpolation; other values silence the oscillator
    WT_WAVETABLE = 26,            // x3: bank index 2 x waveform + variant, 0..137
    WT_OSC_COARSE = 29,           // x3: semitones
    WT_OSC_FINE = 32,             // x3: cents
    WT_PHASE_OFFSET = 35,         // x3: float cycles; negative also fixes the pitch (no key)
    WT_SUB_LEVEL = 38,            // x3: float, the sub-oscillator an octave down
    WT_RESOLUTION_SHIFT = 41,     // x3: low table-index bits dropped
    WT_MODULATION = 44,           // x3: float phase modulation of 1 by noise, 2 by 1, 3 by 2
    WT_SELF_FEEDBACK = 47,        // x3: float phase modulation by the oscillator's own output
    WT_FILTER_MODE = 50,          // x2: VoiceFilterMode
    WT_FILTER_GAIN = 52,          // x2: float
    WT_FILTER_CUTOFF = 54,        // x2: float; the target is value^2 x 2^(tracking x key / 12)
    WT_FILTER_KEY_TRACKING = 56,  // x2: float; filter 1 follows the pitch, filter 2 the note
    WT_FILTER_RESONANCE = 58,     // x2: float
    WT_FILTER_THIRD = 60,         // x2: float, no audible effect
    WT_FILTER_COMPENSATION = 62,  // x2: float
    WT_FILTER_ROUTING = 64,       // FilterRouting
    WT_FILTER_LINKS = 65,         // FilterLink bits: filter 2 takes filter 1's setting
    WT_LFO_PER_VOICE = 66,        // x2: 0 shared by the instrument, else one per voice
    WT_LFO_WAVETABLE = 68,        // x2: bank index
    WT_LFO_RATE = 70,             // x2: float Hz; negative: -value cycles per beat
    WT_MIX_FEEDBACK = 72,         // float; value x 0.1 x the group's last first sample is added
    WT_FEEDBACK_PHASE = 73,       // x3: float cycles of phase offset per unit of that sample
    WT_UNISON_COUNT = 76,         // x3: detuned copies 0..7; more are played as 7
    WT_UNISON_SPREAD = 79,        // x3: float, the stack's spread as a tenth of the increment
    WT_STEREO = 82,               // 0 one group into one channel, 1 (or more) two into two
    WT_STEREO_DETUNE = 83,        // float semitones: group 1 goes down by it, group 2 up
    WT_RESET_PHASES = 84,         // nonzero: oscillators restart from phase 0 at each fresh note
    WT_VOICE_MODE = 85,           // VoiceMode
    WT_POLYPHONY = 86,            // 1..32
    WT_STEAL_POLICY = 87,         // StealPolicy
    // 88 is stored but not used.
    WT_WARP = 89,  // x3: warp = (value - 5000) / 10000, -1..1 exclusive; 5000 = none
    WT_PARAM_COUNT = 92,
};

// How a voice runs its two filters (WT_FILTER_ROUTING). Negative values act as 0.
enum FilterRouting : int32_t {
    ROUTING_FILTER_1_ONLY = 0,
    ROUTING_PARALLEL = 1,
    ROUTING_SERIAL = 2,
    ROUTING_PARALLEL_LINKED = 3,
    ROUTING_SERIAL_LINKED = 4,
};

// Settings of filter 2 that follow filter 1's in the linked routings (WT_FILTER_LINKS bits).
enum FilterLink : int32_t {
    LINK_MODE = 1,
    LINK_GAIN = 2,
    LINK_CUTOFF = 4,
    LINK_RESONANCE = 8,
    LINK_THIRD = 16,
    LINK_COMPENSATION = 32,
    LINK_KEY_TRACKING = 64,
};

// Control values the instrument publishes for its routes, besides those of every instrument.
enum WavetableControl : int32_t {
    WT_CONTROL_ENVELOPE = CONTROL_TYPE_BASE,   // 170..173: envelopes 1..4 of the prepared voice
    WT_CONTROL_LFO = CONTROL_TYPE_BASE + 4,    // 174, 175: LFO 1 and 2
    WT_CONTROL_PITCH = CONTROL_TYPE_BASE + 6,  // 176: the prepared voice's pitch / 127
    WT_CONTROL_COUNT = 7,
};

class WavetableInstrument;

// One note of the wavetable instrument: per output channel a group of filtered noise and three
// wavetable oscillators in a phase-modulation chain (noise -> 1 -> 2 -> 3), mixed with their
// ring products and fed through two VoiceFilters. Envelope 1 is the amplitude; envelopes 2..4
// and the LFOs are modulation sources for the routes.
class WavetableVoice : public Voice {
  public:
    static constexpr int GROUPS = 2;
    static constexpr int OSCILLATORS = 3;
    static constexpr int ENVELOPES = 4;
    static constexpr int LFOS = 2;

    struct Group {
        VoiceFilter filters[2];
        OscillatorState oscillators[OSCILLATORS];
        float noiseLow = 0.0f;
        float noiseBand = 0.0f;
        // The group's first output sample of the previous block, for the feedback paths.
        float feedbackSample = 0.0f;
    };

    // Where one voice's block lives between its stages: each group's mixed signal (filtered in
    // place), each group's parallel-filter output and the amplitude envelope, RENDER_BLOCK
    // floats each.
    struct Block {
        float* signal[GROUPS];
        float* spare[GROUPS];
        float* amplitude;
    };
    // The most voices whose filters run side by side in one set of vector lanes.
    static constexpr int FILTERED_TOGETHER = VoiceFilter::MAX_TOGETHER / GROUPS;

    explicit WavetableVoice(WavetableInstrument& owner);

    int reset() override;
    // A legato start re-holds the running envelopes instead of restarting them.
    int start(int restartKind) override;
    int release() override;
    // Moves the glide, computes the pitch and the per-voice LFOs, advances envelopes 2..4 by a
    // block and publishes them all (control values 170..176).
    int publishSources() override;
    // The stages of render, for rendering several voices side by side: the sources mixed into
    // the block (the routes must have been evaluated for this voice just before), then for up
    // to FILTERED_TOGETHER voices the amplitude envelopes and the filters, then the amplitude
    // and the sum into the outputs.
    void renderSources(const Block& block);
    static void stepAmplitudes(WavetableVoice* const* voices, const Block* blocks, int count);
    static void runFilters(WavetableVoice* const* voices, const Block* blocks, int count);
    void addToOutputs(const Block& block, float* const* outputs);
    int render(float* const* inputs, float* const* outputs) override;
    bool clearNonFiniteState() override;

  private:
    // One filter stage (0 or 1) of several voices, their filters grouped by mode.
    static void runFilterStage(int which, WavetableVoice* const* voices, const Block* blocks,
                               int count);

    WavetableInstrument& instrument_;
    Group groups_[GROUPS];
    OscillatorState lfos_[LFOS];
    Envelope envelopes_[ENVELOPES];
    float pitch_ = 0.0f;         // semitones, key 57 at 440 Hz
    float randomDetune_ = 0.0f;  // -1..1, drawn at every start
    // The block's filter set-up, read with the sources.
    int32_t groupsInBlock_ = 1;
    int32_t routing_ = ROUTING_FILTER_1_ONLY;
    int32_t filterModes_[2] = {};
};

// Unit type 13: the wavetable instrument, 32 voices, one output channel or two (WT_STEREO).
// Its four envelope definitions are positional children 0..3.
class WavetableInstrument : public PolyInstrument {
  public:
    static constexpr int POOL_SIZE = 32;

    WavetableInstrument(EngineContext& context, Unit* parent);

    int outputChannels() override;
    // Runs the shared LFOs, then the voices.
    int process(float* const* inputs, float* const* outputs, int channel) override;
    std::unique_ptr<Voice> createVoice() override;
    // Runs the voices' filters side by side, FILTERED_TOGETHER voices at a time.
    void renderVoiceList(Voice* const* voices, int count, float* const* inputs,
                         float* const* outputs) override;

    EnvelopeUnit& envelopeDefinition(int j) { return *envelopes_[j]; }
    const WavetableBank& bank(int index) const { return banks_.bank(index); }
    // The instrument's random generator: the noise of all its voices and their random detune.
    uint32_t& noiseSeed() { return noiseSeed_; }
    // Output channels of the block being rendered, fixed before any voice's routes run.
    int blockChannels() const { return blockChannels_; }

  private:
    EnvelopeUnit* envelopes_[WavetableVoice::ENVELOPES];
    OscillatorState sharedLfos_[WavetableVoice::LFOS];
    const WavetableBankSet& banks_;
    uint32_t noiseSeed_ = 0;
    int32_t blockChannels_ = 1;
    // The blocks of the voices whose filters run together.
    AlignedArray<float> blockStorage_;
    WavetableVoice::Block blocks_[WavetableVoice::FILTERED_TOGETHER];
};

inline constexpr UnitFactory createWavetableInstrument =
    &createUnitOf<WavetableInstrument, TYPE_WAVETABLE, CATEGORY_INSTRUMENT, -1>;

}  // namespace lantern
