#pragma once

#include <benchmark/benchmark.h>

namespace lantern {

// Voices per 70 % of a core for a benchmark whose every iteration renders one second of audio
// with `voices` voices: the rate of 0.7 x voices per iteration over the CPU time.
inline benchmark::Counter voicesInSeventyPercent(const benchmark::State& state, int voices) {
    return benchmark::Counter(0.7 * voices * static_cast<double>(state.iterations()),
                              benchmark::Counter::kIsRate);
}

}  // namespace lantern
