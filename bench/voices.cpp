// Cost of the voice instruments: each iteration renders one second of audio (345 blocks) with
// the given number of held voices, so the time per iteration is the CPU time per second of
// audio (1000 ms would take a whole core), and `voices_in_70pct` is how many such voices fit in
// 70 % of one core.

#include <benchmark/benchmark.h>

#include <memory>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/envelope_unit.h"
#include "instruments/patch_bus_instrument.h"
#include "instruments/subtractive_instrument.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "voices_per_core.h"

namespace lantern {
namespace {

constexpr int BLOCKS_PER_SECOND = 345;
constexpr int HELD_VOICES = 64;  // the pools grow to hold them

void holdingEnvelope(EnvelopeUnit& definition) {
    EnvelopeRecord record;
    record.sustainWord = 1;
    record.points = {{0, 0, SHAPE_LINEAR}, {5, 1000, SHAPE_LINEAR}, {100, 0, 0}};
    definition.setRecord(record);
}

// A busy patch: all four oscillators, sync, pulse threshold, sweep, both filters with drive.
void subtractivePatch(SubtractiveInstrument& instrument) {
    UnitParams& p = instrument.params;
    for (int j = 0; j < 4; ++j) {
        p.loadValue(SUB_WAVEFORM + j, j % 3);
        p.loadValue(SUB_OSC_LEVEL + j, 100);
        p.loadValue(SUB_OSC_COARSE + j, 7 * j);
        p.loadValue(SUB_PULSE_THRESHOLD + j, 2000 * j);
    }
    p.loadValue(SUB_SYNC + 1, 1);
    for (int f = 0; f < 2; ++f) {
        p.loadValue(SUB_CUTOFF + f, 600);
        p.loadValue(SUB_RESONANCE + f, 700);
        p.loadValue(SUB_DRIVE + f, 30);
        p.loadValue(SUB_LOW_AMOUNT + f, 1000);
    }
    p.loadValue(SUB_POLYPHONY, HELD_VOICES);
    holdingEnvelope(instrument.envelopeDefinition(0));
    holdingEnvelope(instrument.envelopeDefinition(1));
}

// Two oscillators in FM, ring modulation, filtered noise and the sample-and-hold.
void patchBusPatch(PatchBusInstrument& instrument) {
    UnitParams& p = instrument.params;
    const std::pair<int, int> values[] = {
        {PATCH_OSC1_RATE_A, BUS_ONE},
        {PATCH_OSC1_RATE_A + 1, BUS_KEY_FREQUENCY},
        {PATCH_OSC1_RATE_AMOUNT_A, 284},
        {PATCH_OSC1_RATE_B, BUS_OSCILLATOR_2},
        {PATCH_OSC1_RATE_B + 1, BUS_ONE},
        {PATCH_OSC1_RATE_AMOUNT_B, 5},
        {PATCH_OSC2_RATE_A, BUS_ONE},
        {PATCH_OSC2_RATE_A + 1, BUS_KEY_FREQUENCY},
        {PATCH_OSC2_RATE_AMOUNT_A, 568},
        {PATCH_FREQUENCY_SCALE, 10000},
        {PATCH_OSC1_LEVEL_MOD, BUS_ONE},
        {PATCH_OSC1_LEVEL, 400},
        {PATCH_RING_LEVEL_MOD, BUS_ONE},
        {PATCH_RING_LEVEL, 300},
        {PATCH_EXTRA_1, BUS_FILTERED_NOISE},
        {PATCH_EXTRA_1 + 1, BUS_ONE},
        {PATCH_EXTRA_1_LEVEL, 200},
        {PATCH_EXTRA_2, BUS_SAMPLE_AND_HOLD},
        {PATCH_EXTRA_2 + 1, BUS_ONE},
        {PATCH_EXTRA_2_LEVEL, 100},
        {PATCH_MIX_GAIN_MOD, BUS_ONE},
        {PATCH_MIX_GAIN_MOD + 1, BUS_ONE},
        {PATCH_MIX_GAIN, 1000},
        {PATCH_OUTPUT_GAIN_MOD_1, BUS_ENVELOPE_1},
        {PATCH_OUTPUT_GAIN_MOD_2, BUS_ONE},
        {PATCH_OUTPUT_GAIN_MOD_3, BUS_ONE},
        {PATCH_OUTPUT_GAIN, 800},
        {PATCH_AMPLITUDE_ENVELOPE, 1},
        {PATCH_NOISE_FILTER_MODE, FILTER_BAND_PASS},
        {PATCH_NOISE_CUTOFF, 200},
        {PATCH_NOISE_RESONANCE, 500},
        {PATCH_HOLD_PERIOD, 100},
        {PATCH_HOLD_SOURCE, BUS_NOISE},
        {PATCH_POLYPHONY, HELD_VOICES},
    };
    for (auto [param, value] : values)
        p.loadValue(param, value);
    for (int j = 0; j < PatchBusVoice::ENVELOPES; ++j)
        holdingEnvelope(instrument.envelopeDefinition(j));
}

template <typename Instrument, UnitFactory FACTORY, void (*PATCH)(Instrument&)>
void renderVoices(benchmark::State& state) {
    setFloatMode();
    EngineContext context;
    std::unique_ptr<Instrument> instrument(static_cast<Instrument*>(FACTORY(context, nullptr)));
    PATCH(*instrument);
    const auto voices = static_cast<int>(state.range(0));
    instrument->growPool(voices);
    for (int v = 0; v < voices; ++v)
        instrument->handleEvent(static_cast<uint32_t>(0x90 | (40 + v) << 8 | 100 << 16), 0);
    AlignedArray<float> left(RENDER_BLOCK), right(RENDER_BLOCK);
    float* outputs[] = {left.data(), right.data()};

    for (auto _ : state) {
        for (int b = 0; b < BLOCKS_PER_SECOND; ++b) {
            instrument->updateModulation(true, nullptr, 0.0f);
            processInFrame(*instrument, nullptr, outputs, 0);
        }
        benchmark::DoNotOptimize(left[0]);
    }
    state.counters["voices_in_70pct"] = voicesInSeventyPercent(state, voices);
}

BENCHMARK(renderVoices<SubtractiveInstrument, createSubtractiveInstrument, subtractivePatch>)
    ->Name("SubtractiveVoices/second_of_audio")
    ->Arg(1)
    ->Arg(HELD_VOICES)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(renderVoices<PatchBusInstrument, createPatchBusInstrument, patchBusPatch>)
    ->Name("PatchBusVoices/second_of_audio")
    ->Arg(1)
    ->Arg(HELD_VOICES)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lantern
