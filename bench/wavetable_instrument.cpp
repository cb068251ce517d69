// Cost of wavetable-instrument voices: each iteration renders one second of audio (345 blocks)
// with 64 held voices, so the time per iteration is the CPU time per second of audio (1000 ms
// would take a whole core), and `voices_in_70pct` is how many such voices fit in 70 % of one
// core. The arguments are the unison copies of every oscillator, mono (0) or stereo (1), which
// doubles the groups, and the phase warp off (0) or on (1).

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/envelope_unit.h"
#include "engine/wavetable_spectra.h"
#include "instruments/wavetable_instrument.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "voices_per_core.h"

namespace lantern {
namespace {

constexpr int VOICES = 64;

// Everything a voice can compute: noise into three cubic oscillators in a modulation chain,
// with sub-oscillators and (if asked) warp, all three levels and ring products in the mix, mix
// feedback, and both filters in parallel with links. Both LFOs run per voice.
void busyPatch(WavetableInstrument& instrument, int unison, int stereo, int warp) {
    UnitParams& p = instrument.params;
    for (int j = 0; j < WavetableVoice::OSCILLATORS; ++j) {
        p.loadValue(WT_OSC_LEVEL + j, 300);
        p.loadValue(WT_INTERPOLATION + j, INTERPOLATION_CUBIC);
        p.loadValue(WT_WAVETABLE + j, 2 * WAVEFORM_SAWTOOTH + 2 * j);
        p.loadValue(WT_OSC_COARSE + j, 7 * j);
        p.loadValue(WT_SUB_LEVEL + j, 300);
        p.loadValue(WT_MODULATION + j, 200);
        p.loadValue(WT_UNISON_COUNT + j, unison);
        p.loadValue(WT_UNISON_SPREAD + j, 200);
        p.loadValue(WT_WARP + j, warp != 0 ? 6000 : 5000);
    }
    const std::pair<int, int> values[] = {
        {WT_MASTER_LEVEL, 1000},
        {WT_RING_1_2, 200},
        {WT_RING_2_3, 200},
        {WT_RING_1_3, 200},
        {WT_NOISE_LEVEL, 100},
        {WT_NOISE_BAND, 1000},
        {WT_NOISE_FREQUENCY, 800},
        {WT_NOISE_DAMPING, 500},
        {WT_MIX_FEEDBACK, 1000},
        {WT_FILTER_MODE, FILTER_LOW_PASS},
        {WT_FILTER_MODE + 1, FILTER_BAND_PASS},
        {WT_FILTER_GAIN, 1000},
        {WT_FILTER_CUTOFF, 500},
        {WT_FILTER_CUTOFF + 1, 700},
        {WT_FILTER_RESONANCE, 400},
        {WT_FILTER_ROUTING, ROUTING_PARALLEL_LINKED},
        {WT_FILTER_LINKS, LINK_GAIN | LINK_RESONANCE},
        {WT_LFO_PER_VOICE, 1},
        {WT_LFO_PER_VOICE + 1, 1},
        {WT_LFO_WAVETABLE, 2 * WAVEFORM_SINE},
        {WT_LFO_RATE, 3000},
        {WT_LFO_RATE + 1, 500},
        {WT_STEREO, stereo},
        {WT_STEREO_DETUNE, 100},
        {WT_POLYPHONY, VOICES},
    };
    for (auto [param, value] : values)
        p.loadValue(param, value);
    for (int j = 0; j < WavetableVoice::ENVELOPES; ++j)
        holdingEnvelope(instrument.envelopeDefinition(j));
}

void wavetableVoices(benchmark::State& state) {
    setFloatMode();
    EngineContext context;
    std::unique_ptr<WavetableInstrument> instrument(
        static_cast<WavetableInstrument*>(createWavetableInstrument(context, nullptr)));
    const auto unison = static_cast<int>(state.range(0));
    const auto stereo = static_cast<int>(state.range(1));
    const auto warp = static_cast<int>(state.range(2));
    busyPatch(*instrument, unison, stereo, warp);
    renderHeldVoices(state, *instrument, VOICES, 30);
}

BENCHMARK(wavetableVoices)
    ->Name("WavetableVoices/second_of_audio")
    ->ArgNames({"unison", "stereo", "warp"})
    ->ArgsProduct({{0, MAX_UNISON}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lantern
