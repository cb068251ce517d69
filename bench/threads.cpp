// The built-in song rendered with its channel strips on one and on more threads, in wall-clock
// time (what a listener waits for), in one run:
//   - WholeSong/threads:N renders the song from its start to its last event; `realtime` is how
//     many seconds of song one second of wall-clock time renders.
//   - TwoThreadsOverOne renders the song alternately on one and on two threads and reports
//     `speedup`, the one-thread time over the two-thread time. Alternating puts both under the
//     same load from the rest of the machine, so the ratio is steadier than the ratio of the
//     WholeSong figures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/builtin_song.h"
#include "runtime/float_mode.h"
#include "song/sequencer.h"

namespace lantern {
namespace {

constexpr int DEVICE_FRAMES = 1024;
constexpr double RATE = 44100.0;

// Seconds of wall-clock time that rendering the whole song from its start takes.
double renderWholeSong(Sequencer& song, std::vector<float>& buffer) {
    song.seek(0.0f);
    song.applyPendingCalls();
    const auto start = std::chrono::steady_clock::now();
    for (double done = 0.0; done < song.lengthSeconds(); done += DEVICE_FRAMES / RATE)
        song.render(buffer.data(), DEVICE_FRAMES);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<Sequencer> builtinSongOn(int threads) {
    std::unique_ptr<Sequencer> song = Sequencer::load(app::builtinSong());
    song->setThreads(threads);
    return song;
}

void WholeSong(benchmark::State& state) {
    setFloatMode();
    std::vector<float> buffer(2 * DEVICE_FRAMES);
    const std::unique_ptr<Sequencer> song = builtinSongOn(static_cast<int>(state.range(0)));
    double songSeconds = 0.0;
    for (auto _ : state) {
        state.SetIterationTime(renderWholeSong(*song, buffer));
        songSeconds += song->lengthSeconds();
    }
    state.counters["realtime"] = benchmark::Counter(songSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(WholeSong)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void TwoThreadsOverOne(benchmark::State& state) {
    setFloatMode();
    std::vector<float> buffer(2 * DEVICE_FRAMES);
    const std::unique_ptr<Sequencer> one = builtinSongOn(1);
    const std::unique_ptr<Sequencer> two = builtinSongOn(2);
    double oneSeconds = 0.0;
    double twoSeconds = 0.0;
    for (auto _ : state) {
        const double a = renderWholeSong(*one, buffer);
        const double b = renderWholeSong(*two, buffer);
        oneSeconds += a;
        twoSeconds += b;
        state.SetIterationTime(a + b);
    }
    state.counters["speedup"] = oneSeconds / twoSeconds;
}
BENCHMARK(TwoThreadsOverOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace lantern
