#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "song/sequencer.h"
#include "support/allocation_counter.h"

namespace lantern {
namespace {

namespace fs = std::filesystem;
using test::lantern;
using test::ProgramRun;
using test::tempPath;

std::string sourceDir() {
    const char* dir = std::getenv("LANTERN_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

// Three channels of the example score: the first two draw random values in their instruments'
// routes, which the voices evaluate while they render, and the first publishes its value for
// the third to read. Rendered side by side in any order, they would hear other draws and other
// values than one after another.
std::string writeRandomRoutesPatch() {
    const std::string path = tempPath("random-routes.json");
    std::ofstream(path) << R"({"tempo": 120, "score": ")" << sourceDir()
                        << R"(/songs/example/example.mid",
 "channels": [
  {"index": 0, "instrument": {"type": "wavetable", "osc1_level": 0.5, "routes": [
    {"source": "stepped_random", "shape": -0.49, "target": "master_level", "range": [0.3, 1]},
    {"source": "publish", "to": "global:32"}]}},
  {"index": 1, "instrument": {"type": "subtractive", "routes": [
    {"source": "gliding_random", "shape": -0.45, "target": "filter1_cutoff",
     "range": [0.2, 0.9]}]}},
  {"index": 2, "instrument": {"type": "wavetable", "osc1_level": 0.5, "routes": [
    {"source": "global:32", "target": "master_level"}]},
   "effects": [{"type": "reverb"}]}]})";
    return path;
}

ProgramRun renderRaw(const std::vector<std::string>& song, int threads) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), song.begin(), song.end());
    for (const char* arg : {"-o", "-", "--format", "raw", "--threads"})
        args.emplace_back(arg);
    args.push_back(std::to_string(threads));
    return lantern(args);
}

double rms(const std::string& rawFloats) {
    const auto* samples = reinterpret_cast<const float*>(rawFloats.data());
    const size_t count = rawFloats.size() / sizeof(float);
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

TEST(RenderThreads, EveryThreadCountRendersTheSameSamplesAsOne) {
    const struct {
        const char* name;
        std::vector<std::string> song;
    } songs[] = {
        {"built-in song, its busiest passage", {"-", "--start", "120", "--seconds", "14"}},
        {"random routes and a published value", {writeRandomRoutesPatch()}},
        {"General MIDI file", {sourceDir() + "/songs/example/example.mid"}},
    };
    for (const auto& song : songs) {
        SCOPED_TRACE(song.name);
        const ProgramRun one = renderRaw(song.song, 1);
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        // Equal silence would show nothing.
        EXPECT_GT(rms(one.out), 0.01);
        for (int threads = 2; threads <= 4; ++threads) {
            const ProgramRun more = renderRaw(song.song, threads);
            ASSERT_EQ(more.exitStatus, 0) << more.err;
            EXPECT_TRUE(more.out == one.out) << threads << " threads";
        }
    }
}

TEST(RenderThreads, CountsOutsideOneToSixteenAreUsageErrors) {
    for (const char* count : {"0", "17", "2.5", "many"}) {
        const ProgramRun run =
            lantern({"render", "-", "-o", tempPath("never.wav"), "--threads", count});
        EXPECT_EQ(run.exitStatus, 2) << count;
        EXPECT_NE(run.err.find("give a whole number from 1 to 16"), std::string::npos) << run.err;
    }
}

// The workers are started when the song is set up; rendering on them allocates nothing, on
// the rendering thread or any other.
TEST(RenderThreads, RenderingOnWorkersAllocatesNothing) {
    std::ifstream in(fs::path(LANTERN_PROGRAM).parent_path() / "brittle-lanterns.song",
                     std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const std::unique_ptr<Sequencer> song = Sequencer::load(bytes);
    song->setThreads(3);
    song->seek(120.0f);
    std::vector<float> out(2 * 1024);
    song->render(out.data(), 1024);
    test::AllThreadsAllocationCounter counter;
    for (int i = 0; i < 200; ++i)
        song->render(out.data(), 1024);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace lantern
