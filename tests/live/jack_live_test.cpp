#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/midi_file.h"
#include "authoring/song_compiler.h"
#include "dsp/render_block.h"
#include "live/held_input.h"
#include "live/live_synth.h"
#include "song/song_file.h"
#include "support/child_process.h"
#include "support/jack_server.h"
#include "support/jack_test_client.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

using test::JackTestClient;

std::string sourcePath(const std::string& relative) {
    const char* sources = std::getenv("LANTERN_SOURCE_DIR");
    return std::string(sources ? sources : ".") + "/" + relative;
}

const std::string EXAMPLE_PATCH = "songs/example/example.json";

// The first frame louder than `threshold` on either side, or -1. Silence is not quite 0: the
// engine keeps quiet signals at 1e-12 to stay clear of denormal numbers.
int64_t onset(const std::vector<float>& left, const std::vector<float>& right,
              float threshold = 1e-6f) {
    for (size_t i = 0; i < left.size(); ++i)
        if (std::abs(left[i]) > threshold || std::abs(right[i]) > threshold)
            return static_cast<int64_t>(i);
    return -1;
}

// What the example synth renders offline when the score holds `messages` at the starts of the
// engine blocks that hold their frames + `shift`, planar.
std::vector<float> offlineRender(const std::vector<JackTestClient::Message>& messages,
                                 int64_t shift, int64_t frames, std::vector<float>& right) {
    test::SongBuilder score;
    score.channel(0);
    for (const JackTestClient::Message& m : messages) {
        // An event one sample after a block start is delivered at that block's start.
        const int64_t block = (m.frame + shift) / RENDER_BLOCK;
        score.event(static_cast<int32_t>(block * RENDER_BLOCK + 1), m.bytes[0], m.bytes[1],
                    m.bytes[2]);
    }
    SongFile song = parseSong(compilePatchFile(sourcePath(EXAMPLE_PATCH)).bytes);
    song.score = score.score();
    const std::unique_ptr<Sequencer> sequencer = Sequencer::load(writeSong(song));
    const std::vector<float> interleaved = test::renderFrames(*sequencer, static_cast<int>(frames));
    std::vector<float> left(static_cast<size_t>(frames));
    right.resize(static_cast<size_t>(frames));
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
    return left;
}

class JackLive : public testing::TestWithParam<int> {};

// Notes on the kick, bass and pad channels (two in one cycle, some at block boundaries, a
// controller and a pitch bend), then a burst of 10,000 controller messages within 0.9 s on a
// channel the song leaves free.
std::vector<JackTestClient::Message> performance() {
    std::vector<JackTestClient::Message> messages = {
        {2000, {0x90, 36, 120}}, {2001, {0x91, 45, 100}}, {6400, {0x92, 57, 90}},
        {9000, {0xB1, 1, 90}},   {12345, {0x81, 45, 0}},  {12800, {0x91, 52, 110}},
        {20000, {0xE2, 0, 80}},  {26000, {0x80, 36, 0}},  {30000, {0x82, 57, 0}},
        {30001, {0x81, 52, 0}},
    };
    for (int i = 0; i < 10000; ++i)
        messages.push_back({2002 + 4 * i, {0xB3, 74, static_cast<uint8_t>(i % 128)}});
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });
    return messages;
}

const std::vector<JackTestClient::Message> PERFORMANCE = performance();

// lantern live on a JACK server: what the test client records equals the offline render of the
// same notes at the same block starts, a note sounds within a period and a block of its
// message, and the take written on SIGINT holds every message at its time.
TEST_P(JackLive, PlaysAsTheOfflineRenderAndRecordsTheTake) {
    const int period = GetParam();
    test::JackServer server(period);
    ASSERT_TRUE(server.start()) << server.problem();
    JackTestClient tester;
    std::string problem;
    ASSERT_TRUE(tester.open(server.name(), problem)) << problem;

    constexpr int64_t FRAMES = 44100;
    const std::string take = test::tempPath("take.mid");
    // A cycle the loaded machine ran late spoils a recording; the take is then played again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        test::HeldInput input;
        std::remove(take.c_str());
        test::ChildProcess lantern;
        ASSERT_TRUE(lantern.start({LANTERN_PROGRAM, "live", sourcePath(EXAMPLE_PATCH), "--audio",
                                   "jack", "--name", "lt", "--record", take},
                                  server.clientEnvironment(), "", input.path()));
        ASSERT_TRUE(tester.connectTo("lt", true)) << "lantern's ports did not appear";
        tester.record(PERFORMANCE, FRAMES);
        ASSERT_TRUE(tester.waitUntilRecorded(20.0));
        EXPECT_TRUE(lantern.running());
        EXPECT_EQ(lantern.stop(), 0) << "SIGINT ends lantern live as q does";
        if (tester.xruns() == 0) break;
    }

    // The test client and lantern form a loop that JACK breaks somewhere: either the messages
    // or the sound arrive one period late. And lantern's engine blocks start at some frame of
    // the test's periods. The alignment is the delay and block phase that put the first onset
    // where the offline render has it; of those, the one that matches best is compared.
    std::vector<float> firstRight;
    const std::vector<float> firstLeft = offlineRender({PERFORMANCE[0]}, 0, 8192, firstRight);
    // The synth's own delay from the block that starts a note to its first sound.
    const int64_t soundDelay =
        onset(firstLeft, firstRight) - PERFORMANCE[0].frame / RENDER_BLOCK * RENDER_BLOCK;
    const int64_t heard = onset(tester.left, tester.right);
    ASSERT_GE(heard, 0) << "nothing was heard";
    EXPECT_LE(heard - PERFORMANCE[0].frame - soundDelay, period + RENDER_BLOCK)
        << "the note sounded late";

    float smallestError = INFINITY;
    for (const int64_t loopDelay : {0, period}) {
        for (int64_t phase = 0; phase < RENDER_BLOCK; ++phase) {
            const int64_t delay = LiveSynth::LATENCY_FRAMES + loopDelay - phase;
            const int64_t blockStart = (PERFORMANCE[0].frame + phase) / RENDER_BLOCK * RENDER_BLOCK;
            if (heard - delay != blockStart + soundDelay) continue;
            std::vector<float> expectedRight;
            const std::vector<float> expectedLeft =
                offlineRender(PERFORMANCE, phase, FRAMES, expectedRight);
            float error = 0.0f;
            for (int64_t i = std::max<int64_t>(delay, 0); i < FRAMES; ++i) {
                const size_t at = static_cast<size_t>(i - delay);
                error = std::max(
                    {error, std::abs(tester.left[static_cast<size_t>(i)] - expectedLeft[at]),
                     std::abs(tester.right[static_cast<size_t>(i)] - expectedRight[at])});
            }
            smallestError = std::min(smallestError, error);
        }
    }
    EXPECT_LE(smallestError, 1e-5f) << "first sound at " << heard << ", the synth's delay "
                                    << soundDelay << ", late cycles " << tester.xruns();

    // The take: every message, timed from the first, to the millisecond.
    std::ifstream file(take, std::ios::binary);
    ASSERT_TRUE(file.good()) << "no take was written";
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const EventChunk score = readMidiFile(bytes).score;
    std::vector<std::pair<double, uint32_t>> recorded;  // time, status | data 1 << 8
    for (const ChannelScore& channel : score.channels) {
        for (const SongEvent& e : channel.track().events)
            recorded.emplace_back(e.tick * score.secondsPerTick, e.message() & 0xFFFF);
    }
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded.size(), PERFORMANCE.size());
    for (const JackTestClient::Message& sent : PERFORMANCE) {
        const double time = static_cast<double>(sent.frame - PERFORMANCE[0].frame) / 44100.0;
        const uint32_t message = sent.bytes[0] | sent.bytes[1] << 8;
        auto r = std::lower_bound(recorded.begin(), recorded.end(), std::pair(time - 0.001, 0u));
        while (r != recorded.end() && r->first <= time + 0.001 && r->second != message)
            ++r;
        ASSERT_TRUE(r != recorded.end() && r->first <= time + 0.001)
            << "no message " << std::hex << message << " at " << time << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Periods, JackLive, testing::Values(256, 100),
                         [](const auto& info) { return std::to_string(info.param) + "Frames"; });

}  // namespace
}  // namespace lantern
