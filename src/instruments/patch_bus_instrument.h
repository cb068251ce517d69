#pragma once

#include <cstdint>
#include <memory>

#include "engine/envelope_unit.h"
#include "engine/unit_type_table.h"
#include "instruments/poly_instrument.h"
#include "instruments/voice_filter.h"

namespace lantern {

// The 17 signals of a patch-bus voice. Signals from BUS_NOISE to BUS_OUTPUT are written at the
// end of each sample, so an input that selects one reads the previous sample's value (which
// allows feedback).
enum PatchBusSignal : int32_t {
    BUS_ZERO = 0,  // near-silence standing for zero
    BUS_ONE = 1,
    BUS_ENVELOPE_1 = 2,  // ..5: the four envelopes
    BUS_NOISE = 6,
    BUS_FILTERED_NOISE = 7,
    BUS_OSCILLATOR_1 = 8,
    BUS_OSCILLATOR_2 = 9,
    BUS_RING = 10,
    BUS_CLIPPED_MIX = 11,
    BUS_OUTPUT = 12,
    BUS_NOTE = 13,           // note / 127
    BUS_VELOCITY = 14,       // velocity / 127
    BUS_KEY_FREQUENCY = 15,  // the key's frequency as a fraction of key 127's
    BUS_SAMPLE_AND_HOLD = 16,
    BUS_SIZE = 17,
};

// Parameters of the patch-bus instrument. "Selects" parameters name a bus signal (clamped to
// 0..16); pairs name two signals that are multiplied. Levels and amounts are read as
// value x 0.001.
enum PatchBusParam : int32_t {
    PATCH_OSC1_RATE_A = 0,  // selects, pair 0/1
    PATCH_OSC1_RATE_B = 2,  // selects, pair 2/3
    PATCH_OSC2_RATE_A = 4,  // selects, pair 4/5
    PATCH_OSC2_RATE_B = 6,  // selects, pair 6/7
    PATCH_OSC1_LEVEL_MOD = 8,
    PATCH_RING_LEVEL_MOD = 9,
    PATCH_OSC2_LEVEL_MOD = 10,
    PATCH_EXTRA_1 = 11,       // selects, pair 11/12
    PATCH_EXTRA_2 = 13,       // selects, pair 13/14
    PATCH_MIX_GAIN_MOD = 15,  // selects, pair 15/16
    PATCH_EXTRA_3 = 17,       // selects, pair 17/18
    PATCH_OUTPUT_GAIN_MOD_1 = 19,
    PATCH_POST_CLIP = 20,  // selects, pair 20/21
    PATCH_OUTPUT_GAIN_MOD_2 = 22,
    PATCH_OUTPUT_GAIN_MOD_3 = 23,
    PATCH_OSC1_RATE_AMOUNT_A = 24,  // cycles per sample, times the frequency scale
    PATCH_OSC1_RATE_AMOUNT_B = 25,
    PATCH_OSC2_RATE_AMOUNT_A = 26,
    PATCH_OSC2_RATE_AMOUNT_B = 27,
    PATCH_OSC1_LEVEL = 28,
    PATCH_RING_LEVEL = 29,
    PATCH_OSC2_LEVEL = 30,
    PATCH_EXTRA_1_LEVEL = 31,
    PATCH_EXTRA_2_LEVEL = 32,
    PATCH_MIX_GAIN = 33,
    PATCH_EXTRA_3_LEVEL = 34,
    PATCH_OUTPUT_GAIN = 35,
    PATCH_POST_CLIP_LEVEL = 36,
    PATCH_AMPLITUDE_ENVELOPE = 37,  // integer 1..4: its end ends the voice; 0: the note-off does
    PATCH_NOISE_FILTER_MODE = 38,   // integer, VoiceFilterMode
    PATCH_NOISE_CUTOFF = 39,
    PATCH_NOISE_RESONANCE = 40,
    PATCH_NOISE_THIRD = 41,
    PATCH_NOISE_COMPENSATION = 42,
    PATCH_VOICE_MODE = 43,       // integer, VoiceMode
    PATCH_CUTOFF_ENVELOPE = 44,  // integer 0..3: envelope 1..4
    PATCH_CUTOFF_ENVELOPE_AMOUNT = 45,
    PATCH_CUTOFF_BUS = 46,  // selects
    PATCH_CUTOFF_BUS_AMOUNT = 47,
    PATCH_HOLD_PERIOD = 48,      // integer: sample-and-hold updates every (value + 1) samples
    PATCH_HOLD_SOURCE = 49,      // selects
    PATCH_POLYPHONY = 50,        // integer 1..16
    PATCH_STEAL_POLICY = 51,     // integer, StealPolicy
    PATCH_FREQUENCY_SCALE = 52,  // value x 0.1 scales every rate amount (10000 gives 1)
    PATCH_PARAM_COUNT = 53,
};

class PatchBusInstrument;

// A small patchable synthesizer: two sine oscillators, white noise through a VoiceFilter, four
// envelopes, a sample-and-hold and a mix with a cubic soft clipper, wired through the bus.
class PatchBusVoice : public Voice {
  public:
    static constexpr int ENVELOPES = 4;

    explicit PatchBusVoice(PatchBusInstrument& owner);

    int reset() override;
    // Always from scratch, also for a legato start.
    int start(int restartKind) override;
    int release() override;
    int publishSources() override;
    int render(float* const* inputs, float* const* outputs) override;
    bool clearNonFiniteState() override;

  private:
    // What the sample loop reads, chosen from the patch once per block: bus indexes (a selector
    // outside the bus reads its nearest signal) and levels.
    struct Sources {
        int rate1A0, rate1A1, rate1B0, rate1B1, rate2A0, rate2A1, rate2B0, rate2B1, osc1Mod,
            ringMod, osc2Mod, extra1a, extra1b, extra2a, extra2b, extra3a, extra3b, mixMod0,
            mixMod1, outMod1, outMod2, outMod3, postClipA, postClipB, holdPeriod, holdSource,
            amplitudeEnvelope;
        float rate1A, rate1B, rate2A, rate2B, osc1Level, ringLevel, osc2Level, extra1Level,
            extra2Level, extra3Level, mixGain, outputGain, postClipLevel;
    };
    // The products of one sample that read the bus, before the mix adds them up: the mix and
    // the output stage take nothing else from the bus.
    struct MixInputs {
        float ring, osc1, osc2, extra1, extra2, extra3, mixMod0, mixMod1, postClip, outMod1,
            outMod2, outMod3;
    };
    // The signals the mix and the output stage write into the bus.
    struct MixOutputs {
        float ring, clipped, output;
    };
    static Sources selectSources(const UnitParams& params);
    // Whether a selector reads a signal of the mix or the output stage, which then feeds the
    // next sample.
    static bool mixFeedsBack(const Sources& s);
    static MixInputs readMixInputs(const Sources& s, const float* bus, float w1, float w2);
    static MixOutputs mix(const Sources& s, const MixInputs& in);
    // What changes from sample to sample, held in locals through a block so that the compiler
    // keeps it in registers: writing the bus then changes nothing else it holds.
    struct SampleState {
        float bus[BUS_SIZE];
        float phase1, phase2;
        int32_t holdCounter;
    };
    SampleState loadState() const;
    void storeState(const SampleState& state);
    // One sample up to the mix: the sample-and-hold, the envelopes and the oscillators, whose
    // waveforms it returns.
    void stepSources(const Sources& s, SampleState& state, float& w1, float& w2);
    static void writeSources(SampleState& state, const float* noise, const float* filtered, int i,
                             float w1, float w2);
    static void writeMix(SampleState& state, const MixOutputs& m);
    void runSamples(const Sources& s, const float* noise, const float* filtered, float* out);
    // The same, in two passes: the sources sample by sample, then the mix of every sample, which
    // depend on nothing from the sample before and so overlap in the processor.
    void runSourcesThenMix(const Sources& s, const float* noise, const float* filtered, float* out);

    PatchBusInstrument& instrument_;
    float phase1_ = 0.0f;  // cycles, within (-1, 1)
    float phase2_ = 0.0f;
    float bus_[BUS_SIZE] = {};
    int32_t holdCounter_ = 0;  // carries over from note to note
    Envelope envelopes_[ENVELOPES];
    VoiceFilter noiseFilter_;
    uint32_t noiseSeed_ = 0;
};

// Unit type 43: the patch-bus oscillator and noise instrument, 16 voices, one output channel.
// Its four envelope definitions are positional children 0..3.
class PatchBusInstrument : public PolyInstrument {
  public:
    static constexpr int POOL_SIZE = 16;

    PatchBusInstrument(EngineContext& context, Unit* parent);

    std::unique_ptr<Voice> createVoice() override;

    EnvelopeUnit& envelopeDefinition(int j) { return *envelopes_[j]; }

  private:
    EnvelopeUnit* envelopes_[PatchBusVoice::ENVELOPES];
};

inline constexpr UnitFactory createPatchBusInstrument =
    &createUnitOf<PatchBusInstrument, TYPE_PATCH_BUS, CATEGORY_INSTRUMENT, -1>;

}  // namespace lantern
