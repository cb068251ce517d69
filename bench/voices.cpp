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
#include "support/busy_patches.h"
#include "voices_per_core.h"

namespace lantern {
namespace {

constexpr int HELD_VOICES = 64;  // the pools grow to hold them

void subtractivePatch(SubtractiveInstrument& instrument) {
    test::loadBusySubtractivePatch(instrument, HELD_VOICES);
    holdingEnvelope(instrument.envelopeDefinition(0));
    holdingEnvelope(instrument.envelopeDefinition(1));
}

void patchBusPatch(PatchBusInstrument& instrument) {
    test::loadBusyPatchBusPatch(instrument, HELD_VOICES);
    for (int j = 0; j < PatchBusVoice::ENVELOPES; ++j)
        holdingEnvelope(instrument.envelopeDefinition(j));
}

template <typename Instrument, UnitFactory FACTORY, void (*PATCH)(Instrument&)>
void renderVoices(benchmark::State& state) {
    setFloatMode();
    EngineContext context;
    std::unique_ptr<Instrument> instrument(static_cast<Instrument*>(FACTORY(context, nullptr)));
    PATCH(*instrument);
    renderHeldVoices(state, *instrument, static_cast<int>(state.range(0)), 40);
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
