// lantern beside two other software synthesizers of Debian, all rendering the same score to a
// WAV file as fast as they can: fluidsynth with the FluidR3 General MIDI sound font
// (fluid-soundfont-gm) and timidity with its own patches. The score is the built-in song's, as
// `lantern dump` exports it; lantern plays it with the song's own instruments.
//
// Each iteration runs the three programs in turn and takes each one's CPU time (user + system,
// as the kernel accounts the finished process, start-up and loading included). The counters
// are the CPU seconds per second of music of each, and the ratios lantern / fluidsynth and
// lantern / timidity: below 1, lantern is the cheaper one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_cost.h"

namespace lantern {
namespace {

const std::string SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

std::string scratchPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("lantern-bench-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// A program's CPU seconds, or a negative number when it could not run or failed.
double cpuSecondsOf(const std::vector<std::string>& command) {
    const RunCost cost = runProgram(command);
    return cost.ok ? cost.cpuSeconds : -1.0;
}

void BuiltinScore(benchmark::State& state) {
    const std::string score = scratchPath("score.mid");
    const std::string patch = scratchPath("patch.json");
    const std::string wav = scratchPath("out.wav");
    if (cpuSecondsOf({LANTERN_PROGRAM, "dump", "-", "-o", patch, "--score", score}) < 0.0) {
        state.SkipWithError("lantern dump failed");
        return;
    }
    const std::vector<std::vector<std::string>> commands = {
        {LANTERN_PROGRAM, "render", "-", "-o", wav},
        {"fluidsynth", "-ni", "-q", "-r", "44100", "-F", wav, SOUND_FONT, score},
        {"timidity", "-Ow", "-s", "44100", "-o", wav, score},
    };
    // A first render warms the caches and gives the music's length (the WAV header is a few
    // dozen bytes beside megabytes of samples): every program renders the same score.
    if (cpuSecondsOf(commands[0]) < 0.0) {
        state.SkipWithError("lantern render failed");
        return;
    }
    const double musicSeconds =
        static_cast<double>(std::filesystem::file_size(wav)) / (44100.0 * 2 * sizeof(float));

    double cpu[3] = {};
    for (auto _ : state) {
        for (size_t k = 0; k < commands.size(); ++k) {
            const double seconds = cpuSecondsOf(commands[k]);
            if (seconds < 0.0) {
                state.SkipWithError((commands[k][0] + " failed; scripts/install-deps installs "
                                                      "fluidsynth, fluid-soundfont-gm, timidity")
                                        .c_str());
                return;
            }
            cpu[k] += seconds;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["lantern_share"] = cpu[0] / runs / musicSeconds;
    state.counters["fluidsynth_share"] = cpu[1] / runs / musicSeconds;
    state.counters["timidity_share"] = cpu[2] / runs / musicSeconds;
    state.counters["lantern_vs_fluidsynth"] = cpu[0] / cpu[1];
    state.counters["lantern_vs_timidity"] = cpu[0] / cpu[2];
    for (const std::string& path : {score, patch, wav})
        std::filesystem::remove(path);
}
BENCHMARK(BuiltinScore)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace lantern
