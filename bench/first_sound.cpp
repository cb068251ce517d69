// Time from starting `lantern play` to its first sound at a sound server: a private PulseAudio
// server records its null sink's monitor while the program starts, and each iteration's time is
// the wall-clock time from the start of the process to the arrival of the first sample above
// -60 dBFS in the recording (the built-in song sounds from its third millisecond on). The
// recorder's own latency (5 ms fragments) is part of the figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "support/pulse_server.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr float AUDIBLE = 1e-3f;

// The recording's length in floats.
size_t recordedFloats(const std::string& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) / sizeof(float) : 0;
}

// Whether the recording holds an audible sample at or after float `from`.
bool soundAfter(const std::string& file, size_t from) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * sizeof(float)));
    std::vector<float> samples(4096);
    while (in.read(reinterpret_cast<char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float))) ||
           in.gcount() > 0) {
        const auto count = static_cast<size_t>(in.gcount()) / sizeof(float);
        for (size_t i = 0; i < count; ++i)
            if (std::fabs(samples[i]) > AUDIBLE) return true;
    }
    return false;
}

void firstSound(benchmark::State& state) {
    test::PulseServer server;
    if (!server.start()) {
        state.SkipWithError(("no sound server: " + server.problem()).c_str());
        return;
    }
    const std::string recording = test::tempPath("first_sound.raw");
    test::ChildProcess recorder;
    if (!recorder.start({"parec", "-d", server.monitorSource(), "--format=float32le",
                         "--rate=44100", "--channels=2", "--latency-msec=5"},
                        server.clientEnvironment(), recording)) {
        state.SkipWithError("parec could not be started");
        return;
    }
    while (recordedFloats(recording) == 0)
        std::this_thread::sleep_for(1ms);

    for (auto _ : state) {
        std::this_thread::sleep_for(300ms);  // silence between two runs
        const size_t before = recordedFloats(recording);
        test::ChildProcess player;
        const Clock::time_point started = Clock::now();
        player.start({LANTERN_PROGRAM, "play", "--no-loop", "--audio", "sdl"},
                     server.clientEnvironment(), "", "/dev/null");
        while (!soundAfter(recording, before) && Clock::now() - started < 5s)
            std::this_thread::sleep_for(1ms);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        player.stop();
    }
}

BENCHMARK(firstSound)
    ->Name("FirstSound/process_start_to_sound_server")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lantern
