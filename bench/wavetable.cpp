// Cost of the wavetable oscillator per second of audio, and of building the banks.
//
// An oscillator iteration renders one second (345 blocks of 128 samples, stride 4 as the
// wavetable instrument lays out its work area), so the reported time is the cost of one voice
// part per second of sound.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/wavetable_bank.h"
#include "instruments/wavetable_oscillator.h"

namespace lantern {
namespace {

constexpr int BLOCKS_PER_SECOND = 345;

enum Features { PLAIN, WARP, MODULATION, FEEDBACK };
constexpr const char* FEATURE_NAMES[] = {"plain", "warp", "modulation", "feedback"};

void oscillatorSecond(benchmark::State& state) {
    const int unison = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const int features = static_cast<int>(state.range(2));
    const WavetableBank& bank = wavetableBanks().bank(2 * WAVEFORM_SAWTOOTH);

    OscillatorState osc;
    osc.interpolation = mode;
    osc.unisonCount = unison;
    osc.warp = features == WARP ? 0.3f : 0.0f;
    osc.modulationAmount = features == MODULATION ? 0.2f : 0.0f;
    // Feedback makes every sample wait for the one before it.
    osc.feedbackAmount = features == FEEDBACK ? 0.1f : 0.0f;
    const uint32_t increment = 44739243;  // 459 Hz
    std::vector<float> work(4 * 128 + 4, 0.1f);
    for (auto _ : state) {
        for (int block = 0; block < BLOCKS_PER_SECOND; ++block) {
            osc.increment = increment;
            osc.unisonSpread = 60000;
            renderWavetable(bank, osc, work.data() + 1, 128, 4);
        }
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS_PER_SECOND * 128);
    state.SetLabel(FEATURE_NAMES[features]);
}
BENCHMARK(oscillatorSecond)
    ->ArgNames({"unison", "interpolation", "features"})
    ->ArgsProduct({{0, 7},
                   {INTERPOLATION_NONE, INTERPOLATION_LINEAR, INTERPOLATION_CUBIC},
                   {PLAIN, WARP, MODULATION, FEEDBACK}})
    ->Unit(benchmark::kMicrosecond);

void lfoBlock(benchmark::State& state) {
    const WavetableBank& bank = wavetableBanks().bank(2 * WAVEFORM_SINE);
    OscillatorState lfo;
    lfo.increment = 97391;  // 1 Hz
    for (auto _ : state)
        benchmark::DoNotOptimize(readWavetableLfo(bank, lfo, 128));
}
BENCHMARK(lfoBlock);

void bankBuild(benchmark::State& state) {
    size_t bytes = 0;
    int tables = 0;
    for (auto _ : state) {
        WavetableBankSet banks;
        bytes = banks.storageBytes();
        tables = banks.tableCount();
        benchmark::DoNotOptimize(&banks);
    }
    state.counters["megabytes"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["tables"] = tables;
}
BENCHMARK(bankBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace lantern
