#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/envelope_unit.h"
#include "runtime/memory.h"

namespace lantern {

constexpr int BLOCKS_PER_SECOND = 345;

// Voices per 70 % of a core for a benchmark whose every iteration renders one second of audio
// with `voices` voices: the rate of 0.7 x voices per iteration over the CPU time.
inline benchmark::Counter voicesInSeventyPercent(const benchmark::State& state, int voices) {
    return benchmark::Counter(0.7 * voices * static_cast<double>(state.iterations()),
                              benchmark::Counter::kIsRate);
}

// Rises in 5 ms, holds while the key is down, falls in 100 ms.
inline void holdingEnvelope(EnvelopeUnit& definition) {
    EnvelopeRecord record;
    record.sustainWord = 1;
    record.points = {{0, 0, SHAPE_LINEAR}, {5, 1000, SHAPE_LINEAR}, {100, 0, 0}};
    definition.setRecord(record);
}

// Holds `voices` keys from `firstKey` up on `instrument` and renders one second of audio per
// iteration, the way its channel drives it.
template <typename Instrument>
void renderHeldVoices(benchmark::State& state, Instrument& instrument, int voices, int firstKey) {
    instrument.growPool(voices);
    for (int v = 0; v < voices; ++v)
        instrument.handleEvent(static_cast<uint32_t>(0x90 | (firstKey + v) << 8 | 100 << 16), 0);
    AlignedArray<float> left(RENDER_BLOCK), right(RENDER_BLOCK);
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state) {
        for (int b = 0; b < BLOCKS_PER_SECOND; ++b) {
            instrument.updateModulation(true, nullptr, 0.0f);
            processInFrame(instrument, nullptr, outputs, 0);
        }
        benchmark::DoNotOptimize(left[0]);
    }
    state.counters["voices_in_70pct"] = voicesInSeventyPercent(state, voices);
}

}  // namespace lantern
