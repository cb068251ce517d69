#include <benchmark/benchmark.h>

#include <memory>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"
#include "runtime/memory.h"

namespace lantern {
namespace {

struct BenchConsole {
    EngineContext context;
    std::unique_ptr<RootMixer> root{static_cast<RootMixer*>(createRootMixer(context, nullptr))};
    AlignedArray<float> storage{2 * RENDER_BLOCK};
    float* outputs[2] = {storage.data(), storage.data() + RENDER_BLOCK};

    BenchConsole() { root->params.loadValue(RootMixer::PARAM_MASTER_VOLUME, 1000); }

    void run(benchmark::State& state) {
        for (auto _ : state) {
            processInFrame(*root, nullptr, outputs, 0);
            benchmark::DoNotOptimize(storage.data());
        }
        state.SetItemsProcessed(state.iterations() * RENDER_BLOCK);
    }
};

// One block of a console whose 16 channels have nothing to play: the floor cost of every song.
void BM_RootMixerIdle(benchmark::State& state) {
    BenchConsole console;
    console.run(state);
}
BENCHMARK(BM_RootMixerIdle);

// All 8 buses taking part, each returning into the mix and receiving the next one: the cost of
// bus planning, clearing, returns and the output stage.
void BM_RootMixerAllBusesChained(benchmark::State& state) {
    BenchConsole console;
    for (int bus = 0; bus < RootMixer::BUSES; ++bus) {
        console.root->params.loadValue(RootMixer::PARAM_BUS_RETURN_LEVEL + bus, 500);
        if (bus + 1 < RootMixer::BUSES) {
            console.root->bus(bus).params.loadValue(EffectBus::PARAM_RETURN_FROM + bus + 1, 500);
        }
    }
    console.run(state);
}
BENCHMARK(BM_RootMixerAllBusesChained);

}  // namespace
}  // namespace lantern
