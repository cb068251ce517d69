// Cost of each effect per second of stereo audio. One iteration renders one second (345 blocks
// of 128 frames, both channels), so the time per iteration is the effect's share of one core
// while it plays; the "realtime" counter says how many times faster than real time it runs.

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "runtime/memory.h"
#include "song/unit_types.h"

namespace lantern {
namespace {

constexpr int BLOCKS_PER_SECOND = (44100 + RENDER_BLOCK - 1) / RENDER_BLOCK;

using Settings = std::initializer_list<std::pair<int, int32_t>>;

void runEffect(benchmark::State& state, int32_t typeId, Settings settings) {
    EngineContext context;
    context.tempo = 120.0f;
    std::unique_ptr<Unit> owned(standardUnitTypes().createUnit(context, nullptr, typeId));
    auto* unit = static_cast<ProcessingUnit*>(owned.get());
    for (const auto& [index, value] : settings)
        unit->params.loadValue(index, value);

    AlignedArray<float> blocks[4] = {
        AlignedArray<float>(RENDER_BLOCK), AlignedArray<float>(RENDER_BLOCK),
        AlignedArray<float>(RENDER_BLOCK), AlignedArray<float>(RENDER_BLOCK)};
    uint32_t seed = 1;
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < RENDER_BLOCK; ++i) {
            seed = seed * 1664525u + 1013904223u;
            blocks[side][i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
    }
    float* inputs[2] = {blocks[0].data(), blocks[1].data()};
    float* outputs[2] = {blocks[2].data(), blocks[3].data()};
    const bool stereo = unit->inputChannels(2) == 2;

    for (auto _ : state) {
        for (int block = 0; block < BLOCKS_PER_SECOND; ++block) {
            if (stereo) {
                processInFrame(*unit, inputs, outputs, 0);
            } else {
                processInFrame(*unit, inputs, outputs, 0);
                processInFrame(*unit, inputs + 1, outputs + 1, 1);
            }
        }
        benchmark::DoNotOptimize(blocks[2].data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void Dynamics(benchmark::State& state) {
    // Mean-square detector compressing 2:1 with 5 ms lookahead.
    runEffect(
        state, 27,
        {{0, 1000}, {1, 1}, {2, 250}, {3, 500}, {4, 5}, {5, 200}, {6, 1000}, {7, 50}, {8, 1000}});
}

void Equalizer(benchmark::State& state) {
    // Low shelf, two peaks and a high shelf in series.
    runEffect(state, 29,
              {{0, 1000},
               {4, 10},
               {5, 11},
               {6, 11},
               {7, 12},
               {8, 120},
               {9, 800},
               {10, 3000},
               {11, 9000},
               {12, 300},
               {13, -400},
               {14, 250},
               {15, -200},
               {16, 70},
               {17, 150},
               {18, 200},
               {19, 70}});
}

void Distortion(benchmark::State& state) {
    // The power-arctangent curve with both tone filters, noise and a partial mix.
    runEffect(state, 25,
              {{0, 800},
               {1, 3000},
               {2, 500},
               {3, 100},
               {4, 300},
               {5, 5},
               {6, 700},
               {7, 600},
               {8, 500},
               {9, 100},
               {10, 2000},
               {11, 5000}});
}

void StereoDelay(benchmark::State& state) {
    // Dotted eighth and quarter at 120 bpm, filtered feedback, some cross-mix.
    runEffect(state, 28,
              {{0, 500},
               {1, 400},
               {2, 400},
               {3, 700},
               {4, 700},
               {5, 200},
               {6, 200},
               {7, 384},
               {8, 512},
               {9, 300},
               {10, 500}});
}

void Reverb(benchmark::State& state) {
    runEffect(state, 31, {{0, 300}, {1, 800}, {2, 500}, {3, 1000}});
}

void Chorus(benchmark::State& state) {
    // Stereo chorus: 10 ms delay, 5 ms depth at 0.8 Hz with some rate wander.
    runEffect(state, 62,
              {{0, 500},
               {1, 1},
               {3, 220},
               {4, 110},
               {5, 800},
               {6, 200},
               {7, 500},
               {8, 1000},
               {9, 700},
               {13, 1}});
}

void Phaser(benchmark::State& state) {
    // Twelve stages, mono on each channel, with feedback.
    runEffect(
        state, 62,
        {{0, 700}, {1, 2}, {2, 12}, {3, 100}, {4, 800}, {5, 300}, {8, 1000}, {9, 1000}, {10, 400}});
}

void StereoPhaser(benchmark::State& state) {
    // Four stages, one stereo unit (the right sweep half a cycle on), with feedback.
    runEffect(state, 62,
              {{0, 500},
               {1, 2},
               {2, 4},
               {3, 200},
               {4, 600},
               {5, 300},
               {8, 1000},
               {9, 1000},
               {10, 300},
               {13, 1}});
}

BENCHMARK(Dynamics)->Unit(benchmark::kMicrosecond);
BENCHMARK(Equalizer)->Unit(benchmark::kMicrosecond);
BENCHMARK(Distortion)->Unit(benchmark::kMicrosecond);
BENCHMARK(StereoDelay)->Unit(benchmark::kMicrosecond);
BENCHMARK(Reverb)->Unit(benchmark::kMicrosecond);
BENCHMARK(Chorus)->Unit(benchmark::kMicrosecond);
BENCHMARK(Phaser)->Unit(benchmark::kMicrosecond);
BENCHMARK(StereoPhaser)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lantern
