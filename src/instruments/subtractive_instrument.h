#pragma once

#include <cstdint>
#include <memory>

#include "dsp/render_block.h"
#include "engine/envelope_unit.h"
#include "engine/unit_type_table.h"
#include "instruments/poly_instrument.h"
#include "instruments/subtractive_lanes.h"

namespace lantern {

// Parameters of the subtractive instrument. Groups of four (oscillators 1..4) and pairs
// (filters 1 and 2) start at the index named. "Float" parameters are read as value x 0.001.
enum SubtractiveParam : int32_t {
    SUB_FINE_TUNE = 0,          // cents
    SUB_COARSE_TUNE = 1,        // semitones
    SUB_BEND_DOWN = 5,          // cents for a full downward wheel, applied as -wheel x value
    SUB_BEND_UP = 6,            // cents for a full upward wheel
    SUB_BEND_STEP_DOWN = 7,     // cents the downward bend moves in; 0 = continuous
    SUB_BEND_STEP_UP = 8,       // cents the upward bend moves in; 0 = continuous
    SUB_GLIDE_TIME = 9,         // float seconds to 1/1000 of the distance; 0 = none
    SUB_WAVEFORM = 10,          // x4: 0 square, 1 sawtooth, 2 half-height sawtooth
    SUB_OSC_COARSE = 14,        // x4: semitones
    SUB_OSC_FINE = 18,          // x4: cents
    SUB_SWEEP_DECAY = 22,       // x4: float seconds to 1/1000; 0 or less = no decay
    SUB_SWEEP = 26,             // x4: initial pitch sweep in tenths of a semitone
    SUB_SYNC = 30,              // x4: 0 none, k: reset by oscillator k's half cycles
    SUB_PULSE_THRESHOLD = 34,   // x4: phases below value / 10000 cycle output the bottom value
    SUB_OSC_LEVEL = 38,         // x4: float
    SUB_CUTOFF = 42,            // x2: float 0..1; the coefficient is its cube
    SUB_RESONANCE = 44,         // x2: float; damping = 1 - value
    SUB_CUTOFF_ENVELOPE = 46,   // x2: float, envelope 2 to cutoff (0.001 is added)
    SUB_DAMPING_ENVELOPE = 48,  // x2: float, envelope 2 to damping
    SUB_BAND_DAMPING = 50,      // x2: float; damping grows by (1 - value) x band^2
    SUB_DRIVE = 52,             // x2: float; gain = value x 100 + 1
    SUB_OFFSET = 54,            // x2: float; value x 100 is subtracted before the drive
    SUB_LOW_AMOUNT = 56,        // x2: float
    SUB_BAND_AMOUNT = 58,       // x2: float
    SUB_HIGH_AMOUNT = 60,       // x2: float
    SUB_ROUTING = 62,           // float: 0 serial (filter 1 feeds filter 2), 1 parallel
    SUB_LINK_FILTERS = 63,      // nonzero: filter 2 uses filter 1's parameters
    SUB_PAN_1 = 64,             // float -1 (left) .. 1 (right), filter 1's output
    SUB_PAN_2 = 65,             // float, filter 2's output
    SUB_VOICE_MODE = 66,        // VoiceMode
    SUB_POLYPHONY = 67,         // 1..32
    SUB_STEAL_POLICY = 68,      // StealPolicy
    SUB_PARAM_COUNT = 69,
};

// Four phase-accumulator oscillators (square or sawtooth with pulse threshold, hard sync and a
// decaying pitch sweep) computed at four times the sample rate and summed, into two resonant
// state-variable filters with drive and a cubic soft clipper, panned into two outputs.
// Envelope 1 is the amplitude, envelope 2 moves the filters.
class SubtractiveInstrument;

class SubtractiveVoice : public Voice {
  public:
    static constexpr int OSCILLATORS = 4;
    static constexpr int FILTERS = 2;

    explicit SubtractiveVoice(SubtractiveInstrument& owner);

    int reset() override;
    // Always a full restart of oscillators, filters and envelopes.
    int start(int restartKind) override;
    int release() override;
    // Moves the glide and publishes the pitch (control value 172, pitch / 127) and the
    // envelope values (170, 171).
    int publishSources() override;
    // Renders through the instrument's lanes, as the only voice in them.
    int render(float* const* inputs, float* const* outputs) override;
    bool clearNonFiniteState() override;

    // The block of several voices side by side: each writes its settings and states into its
    // lane (the routes must have been evaluated for this voice just before), their envelopes
    // step into the frames, the lanes render, then each takes its states back and adds its
    // sound.
    void loadLane(SubtractiveLanes& lanes, int k);
    static void stepEnvelopes(SubtractiveVoice* const* voices, int count, float* amplitude,
                              float* modulation);
    void storeLane(const SubtractiveLanes& lanes, int k, const float* left, const float* right,
                   float* const* outputs);

    struct Oscillator {
        uint32_t phase = 0;        // 2^32 is one cycle
        uint32_t threshold = 0;    // phases below it output the bottom value
        uint32_t increment = 0;    // per sub-sample
        uint32_t waveMask = 0;     // 0x80000000 square, 0xFFFFFF00 sawtooth
        int32_t waveShift = 9;     // 10 for the half-height sawtooth
        uint32_t syncMask = ~0u;   // 0 for one step after the sync source's half cycle
        uint32_t halfCycle = ~0u;  // 0 when the top phase bit changed in the last step
        float sweep = 0.0f;        // semitones, decaying
    };

    struct Filter {
        float low = 0.0f;
        float band = 0.0f;
        float cutoffBase = 0.0f;
        float dampingBase = 0.0f;
        float cutoffEnvelope = 0.0f;
        float dampingEnvelope = 0.0f;
        float bandDamping = 0.0f;
        float drive = 0.0f;
        float offset = 0.0f;
        float lowAmount = 0.0f;
        float bandAmount = 0.0f;
        float highAmount = 0.0f;
    };

  private:
    void setUpOscillators(double basePitch, int sampleRate);
    void loadOscillators(SubtractiveLanes& lanes, int k) const;
    void setUpFilter(Filter& filter, int pair) const;
    void loadFilters(SubtractiveLanes& lanes, int k);

    SubtractiveInstrument& instrument_;
    Oscillator oscillators_[OSCILLATORS];
    Filter filters_[FILTERS];
    Envelope amplitude_;   // envelope 1
    Envelope modulation_;  // envelope 2
};

// Unit type 12: the four-oscillator subtractive instrument, 32 voices, two output channels.
// Its two envelope definitions are positional children 0 and 1.
class SubtractiveInstrument : public PolyInstrument {
  public:
    static constexpr int POOL_SIZE = 32;

    SubtractiveInstrument(EngineContext& context, Unit* parent);

    int outputChannels() override { return 2; }
    std::unique_ptr<Voice> createVoice() override;
    // Renders the voices side by side, SubtractiveLanes::LANES at a time.
    void renderVoiceList(Voice* const* voices, int count, float* const* inputs,
                         float* const* outputs) override;

    EnvelopeUnit& envelopeDefinition(int j) { return *envelopes_[j]; }

    // The lanes and their frames (LANES floats a sample), for one block of voices.
    struct LaneWork {
        SubtractiveLanes lanes;
        float amplitude[RENDER_BLOCK * SubtractiveLanes::LANES];
        float modulation[RENDER_BLOCK * SubtractiveLanes::LANES];
        float left[RENDER_BLOCK * SubtractiveLanes::LANES];
        float right[RENDER_BLOCK * SubtractiveLanes::LANES];
    };
    // Renders the loaded voices' lanes into the work's frames.
    static void renderLanes(LaneWork& work, int voices);
    LaneWork& laneWork() { return *laneWork_; }

  private:
    EnvelopeUnit* envelopes_[2];
    std::unique_ptr<LaneWork> laneWork_;
};

inline constexpr UnitFactory createSubtractiveInstrument =
    &createUnitOf<SubtractiveInstrument, TYPE_SUBTRACTIVE, CATEGORY_INSTRUMENT, -1>;

}  // namespace lantern
