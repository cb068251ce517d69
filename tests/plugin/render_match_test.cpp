#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "plugin/lv2_host.h"
#include "plugin/plugin_fixtures.h"
#include "support/measure.h"
#include "support/program_run.h"
#include "support/temp_path.h"

namespace lantern::test {
namespace {

constexpr double SECONDS = 2.0;
constexpr uint32_t FRAMES = 88200;
constexpr float TOLERANCE = 1e-5f;

// The session of an instrument that was given `patchPath` through its patch parameter.
std::string sessionWithPatch(const std::string& patchPath) {
    PluginHost host;
    host.sendPatchPath(patchPath);
    for (int i = 0; i < 3; ++i)
        host.run(64);  // asks, loads, answers
    EXPECT_EQ(host.announcedPatch(), patchPath);
    return host.saveState();
}

// The instrument's output, `latency` frames late, against the program's render; the sample
// that differs most, or -1 when all are within the tolerance.
long firstMismatch(const std::vector<float>& plugin, const std::vector<float>& render,
                   uint32_t latency, float& worst) {
    worst = 0.0f;
    long at = -1;
    for (size_t i = 0; i + 2 * latency < plugin.size() && i < render.size(); ++i) {
        const float difference = std::fabs(plugin[i + 2 * latency] - render[i]);
        if (difference > worst) {
            worst = difference;
            if (difference > TOLERANCE && at < 0) at = static_cast<long>(i / 2);
        }
    }
    return at;
}

struct BlockCase {
    const char* name;
    std::vector<uint32_t> blocks;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderMatch : public ::testing::TestWithParam<BlockCase> {};

// A session reopened with the patch's file gone: the state alone carries the sound. Played the
// score's notes in the host's blocks, it sounds as `lantern render` of the patch and its score.
TEST_P(RenderMatch, RestoredInstrumentSoundsAsTheOfflineRender) {
    const std::string patch = writePatchWithScore("match", twoStripPatch());
    const std::vector<float> render = renderWithProgram(patch, SECONDS);
    const std::vector<TimedMidi> messages = scoreMessages(patch);
    const std::string session = sessionWithPatch(patch);
    std::remove(patch.c_str());

    PluginHost host;
    host.restoreState(session);
    const std::vector<float> played = playThrough(host, messages, FRAMES, GetParam().blocks);
    const auto latency = static_cast<uint32_t>(host.control("latency"));
    EXPECT_EQ(latency, 128u);

    ASSERT_EQ(render.size(), 2 * FRAMES);
    EXPECT_GT(peak(render), 0.05);
    float worst = 0.0f;
    EXPECT_EQ(firstMismatch(played, render, latency, worst), -1) << "largest difference " << worst;
    EXPECT_TRUE(host.log().empty());
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, RenderMatch,
                         ::testing::Values(BlockCase{"of_64", {64}}, BlockCase{"of_100", {100}},
                                           BlockCase{"of_128", {128}}, BlockCase{"of_1000", {1000}},
                                           BlockCase{"varying",
                                                     {1, 8192, 37, 128, 500, 2, 4096, 333}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's tempo sets the delay's beat, as the song's own tempo does in a render.
TEST(HostTempo, DrivesTheTempoSynchronisedDelay) {
    const std::string patch = writePatchWithScore("tempo", twoStripPatch(120.0));
    const std::string session = sessionWithPatch(patch);
    const std::string slower = writePatchWithScore("tempo-render", twoStripPatch(90.0));
    const std::vector<float> render = renderWithProgram(slower, SECONDS);

    PluginHost host;
    host.restoreState(session);
    host.sendTempo(90.0);
    const std::vector<float> played = playThrough(host, scoreMessages(patch), FRAMES, {256});
    float worst = 0.0f;
    EXPECT_EQ(firstMismatch(played, render, 128, worst), -1) << "largest difference " << worst;
}

// Without a patch the instrument plays the synthesizer of lantern's own song: it sounds as
// `lantern render` of that song's patch, as `lantern dump` writes it, with the comparison's
// notes in place of the song's score.
TEST(PatchParameter, WithoutAPatchTheProgramsOwnSongPlays) {
    const std::string patch = tempPath("own-song.json");
    const ProgramRun dump = runProgram(LANTERN_PROGRAM, {"dump", "-", "-o", patch});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    writeComparisonScore(tempPath("own-song.mid"));
    const std::vector<float> render = renderWithProgram(patch, 1.0);

    PluginHost host;
    const std::vector<float> played = playThrough(host, scoreMessages(patch), 44100, {512});
    EXPECT_GT(peak(render), 0.01);
    float worst = 0.0f;
    EXPECT_EQ(firstMismatch(played, render, 128, worst), -1) << "largest difference " << worst;
}

}  // namespace
}  // namespace lantern::test
