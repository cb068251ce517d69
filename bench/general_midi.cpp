// lantern's General MIDI player against fluidsynth (with Debian's FluidR3 General MIDI sound
// font) and timidity, on the same MIDI files, written by songs/general-midi/demo.py during the
// build: every player renders each file to a WAV file as a program of its own, and each run's
// CPU time (user + system) and peak memory (maximum resident set) are read from the kernel.
//   - Render/<player>/<file>: `cpu_seconds` per run and `peak_rss_mb`; the benchmark's time is
//     the CPU time.
//   - Ratios/<file>: `speed_vs_fluidsynth` (fluidsynth's CPU time / lantern's: above 1 lantern
//     is faster), `speed_vs_timidity`, `memory_vs_fluidsynth` (lantern's peak / fluidsynth's).
//   - SetSize: the compiled set as stored (`stored_kb`) and compressed with xz -9 (`xz_kb`).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_cost.h"

namespace {

using lantern::RunCost;
using lantern::runProgram;

const std::string OUTPUT = (std::filesystem::temp_directory_path() / "lantern-bench-gm.wav");

std::vector<std::string> commandFor(const std::string& player, const std::string& midi) {
    if (player == "lantern") return {LANTERN_PROGRAM, "render", midi, "-o", OUTPUT};
    if (player == "fluidsynth") {
        return {"fluidsynth", "-ni", "-F", OUTPUT, "-r", "44100", FLUID_SOUND_FONT, midi};
    }
    return {"timidity", "-Ow", "-o", OUTPUT, midi};
}

const char* const FILES[] = {DEMO_MIDI, LONG_DEMO_MIDI};
const char* const PLAYERS[] = {"lantern", "fluidsynth", "timidity"};

void Render(benchmark::State& state, const std::string& player, const std::string& midi) {
    RunCost total;
    for (auto _ : state) {
        const RunCost cost = runProgram(commandFor(player, midi));
        if (!cost.ok) {
            state.SkipWithError((player + " did not render " + midi).c_str());
            return;
        }
        state.SetIterationTime(cost.cpuSeconds);
        total.cpuSeconds += cost.cpuSeconds;
        total.peakMegabytes = std::max(total.peakMegabytes, cost.peakMegabytes);
    }
    state.counters["cpu_seconds"] = total.cpuSeconds / static_cast<double>(state.iterations());
    state.counters["peak_rss_mb"] = total.peakMegabytes;
}

void Ratios(benchmark::State& state, const std::string& midi) {
    RunCost costs[3];
    for (auto _ : state) {
        for (int p = 0; p < 3; ++p) {
            const RunCost cost = runProgram(commandFor(PLAYERS[p], midi));
            if (!cost.ok) {
                state.SkipWithError((std::string(PLAYERS[p]) + " failed").c_str());
                return;
            }
            costs[p].cpuSeconds += cost.cpuSeconds;
            costs[p].peakMegabytes = std::max(costs[p].peakMegabytes, cost.peakMegabytes);
        }
    }
    state.counters["speed_vs_fluidsynth"] = costs[1].cpuSeconds / costs[0].cpuSeconds;
    state.counters["speed_vs_timidity"] = costs[2].cpuSeconds / costs[0].cpuSeconds;
    state.counters["memory_vs_fluidsynth"] = costs[0].peakMegabytes / costs[1].peakMegabytes;
}

void SetSize(benchmark::State& state) {
    double stored = 0.0, compressed = 0.0;
    for (auto _ : state) {
        stored = static_cast<double>(std::filesystem::file_size(COMPILED_SET));
        const std::string command = std::string("xz -9 -c '") + COMPILED_SET + "' | wc -c";
        FILE* pipe = popen(command.c_str(), "r");
        long bytes = 0;
        if (pipe == nullptr || std::fscanf(pipe, "%ld", &bytes) != 1) {
            state.SkipWithError("xz did not run");
        }
        if (pipe != nullptr) pclose(pipe);
        compressed = static_cast<double>(bytes);
    }
    state.counters["stored_kb"] = stored / 1024.0;
    state.counters["xz_kb"] = compressed / 1024.0;
}

const bool registered = [] {
    for (const char* midi : FILES) {
        const std::string name = std::filesystem::path(midi).stem();
        for (const char* player : PLAYERS) {
            benchmark::RegisterBenchmark(("Render/" + std::string(player) + "/" + name).c_str(),
                                         Render, std::string(player), std::string(midi))
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("Ratios/" + name).c_str(), Ratios, std::string(midi))
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("SetSize", SetSize)->Iterations(1);
    return true;
}();

}  // namespace
