// Cost of playing the built-in song, "brittle lanterns", rendered as the audio device renders it
// (1024 frames at a time). The song must take at most 10 % of one core, that is render at least
// ten times faster than real time:
//   - WholeSong renders it from its start until its last event has played; `realtime` is how
//     many seconds of the song one second of CPU time renders, `core_share` the CPU seconds that
//     one second of the song takes, the part of one core that playing it takes (0.1 = 10 %).
//   - BusiestPassage renders the return with the lead an octave up (from 2:00 to 2:14), where
//     the most voices sound, so that no passage exceeds the budget that the average meets.
//   - SilenceAfterTheMusic/threads:N renders a minute of the silence after the song has ended
//     and its last sounds have died away, on N threads; its `core_share` counts the CPU time of
//     every thread of the process (workers waiting for blocks included). It must stay under 1 %.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/builtin_song.h"
#include "runtime/float_mode.h"
#include "song/sequencer.h"

namespace lantern {
namespace {

constexpr int DEVICE_FRAMES = 1024;
constexpr double RATE = 44100.0;

void reportSpeed(benchmark::State& state, double songSeconds) {
    state.counters["realtime"] = benchmark::Counter(songSeconds, benchmark::Counter::kIsRate);
    state.counters["core_share"] =
        benchmark::Counter(songSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

// Renders `seconds` of the song from where it stands.
void render(Sequencer& song, double seconds, std::vector<float>& buffer) {
    for (double done = 0.0; done < seconds; done += DEVICE_FRAMES / RATE)
        song.render(buffer.data(), DEVICE_FRAMES);
}

void WholeSong(benchmark::State& state) {
    setFloatMode();
    std::vector<float> buffer(2 * DEVICE_FRAMES);
    double songSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<Sequencer> song = Sequencer::load(app::builtinSong());
        state.ResumeTiming();
        render(*song, song->lengthSeconds(), buffer);
        songSeconds += song->lengthSeconds();
    }
    reportSpeed(state, songSeconds);
}
BENCHMARK(WholeSong)->Unit(benchmark::kMillisecond)->Iterations(3);

void BusiestPassage(benchmark::State& state) {
    setFloatMode();
    constexpr float START = 120.0f, SECONDS = 14.0f;
    std::vector<float> buffer(2 * DEVICE_FRAMES);
    const std::unique_ptr<Sequencer> song = Sequencer::load(app::builtinSong());
    double songSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        song->seek(START);
        state.ResumeTiming();
        render(*song, SECONDS, buffer);
        songSeconds += SECONDS;
    }
    reportSpeed(state, songSeconds);
}
BENCHMARK(BusiestPassage)->Unit(benchmark::kMillisecond)->Iterations(5);

void SilenceAfterTheMusic(benchmark::State& state) {
    setFloatMode();
    constexpr double DYING_AWAY = 30.0, SILENCE = 60.0;
    std::vector<float> buffer(2 * DEVICE_FRAMES);
    const std::unique_ptr<Sequencer> song = Sequencer::load(app::builtinSong());
    song->setLoop(false);
    song->setThreads(static_cast<int>(state.range(0)));
    song->seek(song->lengthSeconds() - 1.0f);
    song->applyPendingCalls();
    render(*song, DYING_AWAY, buffer);
    double songSeconds = 0.0;
    for (auto _ : state) {
        render(*song, SILENCE, buffer);
        songSeconds += SILENCE;
    }
    reportSpeed(state, songSeconds);
}
BENCHMARK(SilenceAfterTheMusic)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace lantern
