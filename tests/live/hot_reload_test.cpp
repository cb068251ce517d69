#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "authoring/midi_file.h"
#include "live/held_input.h"
#include "support/child_process.h"
#include "support/jack_server.h"
#include "support/jack_test_client.h"
#include "support/measure.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

namespace fs = std::filesystem;

constexpr int64_t RATE = 44100;
constexpr int64_t NOTE_EVERY = RATE / 10;  // a note each 0.1 s, so any swap meets one soon

// A soft filtered saw at `volume`, playing the score next to it.
std::string patchText(double volume, const std::string& score) {
    return R"({"score": ")" + score + R"(", "channels": [{"index": 0, "volume": )" +
           std::to_string(volume) + R"(, "instrument": {"type": "subtractive",
        "osc1_waveform": "saw", "osc1_level": 1, "filter1_cutoff": 0.3, "polyphony": 4,
        "envelopes": [{"points": [{"time": 0, "value": 0}, {"time": 5, "value": 1}],
                       "sustain": 1}]}}]})";
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The notes' releases overlap and beat, so the RMS of one 0.1 s window swings by up to a third
// from note to note; levels that are compared closely are taken over half a second (within 4 %).
constexpr int64_t STEADY_SPAN = RATE / 2;

// RMS of `signal` over the `frames` from `from`.
double levelAt(const std::vector<float>& signal, int64_t from, int64_t frames = NOTE_EVERY) {
    return test::rms(std::span(signal).subspan(static_cast<size_t>(from), frames));
}

// Whether the recording holds a run of silence longer than the gap between two notes: the player
// was starved on the loaded machine and JACK played silence for the block it had not written.
bool hasDropout(const std::vector<float>& signal, int64_t from, int64_t to) {
    constexpr int64_t LONGEST_GAP = NOTE_EVERY / 5 + NOTE_EVERY / 10;
    int64_t silent = 0;
    for (int64_t i = from; i < to; ++i) {
        silent = signal[static_cast<size_t>(i)] == 0.0f ? silent + 1 : 0;
        if (silent > LONGEST_GAP) return true;
    }
    return false;
}

float largestStep(const std::vector<float>& signal, int64_t from, int64_t to) {
    float step = 0.0f;
    for (int64_t i = from + 1; i < to; ++i)
        step = std::max(
            step, std::abs(signal[static_cast<size_t>(i)] - signal[static_cast<size_t>(i - 1)]));
    return step;
}

// A patch rewritten while lantern play --watch plays it: the new sound within 0.5 s without a
// click, and a broken rewrite leaves it playing.
TEST(HotReload, PlayWatchSwapsInTheRewrittenPatchAndKeepsItWhenTheNextIsBroken) {
    test::JackServer server(256);
    ASSERT_TRUE(server.start()) << server.problem();
    const std::string patch = test::tempPath("reload.json");
    const std::string score = test::tempPath("reload.mid");
    test::SongBuilder notes;
    for (int64_t at = 0; at < 60 * RATE; at += NOTE_EVERY)
        notes.note(0, static_cast<int32_t>(at), static_cast<int32_t>(NOTE_EVERY * 8 / 10), 57, 100);
    const std::vector<uint8_t> midi = writeMidiFile(notes.score());
    std::ofstream(score, std::ios::binary)
        .write(reinterpret_cast<const char*>(midi.data()),
               static_cast<std::streamsize>(midi.size()));
    const std::string scoreName = fs::path(score).filename().string();

    test::JackTestClient tester;
    std::string problem;
    ASSERT_TRUE(tester.open(server.name(), problem)) << problem;
    int64_t rewritten = 0, broken = 0;
    const auto waitFor = [&](int64_t frame) {
        while (tester.recorded() < frame)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // A cycle the loaded machine ran late, or a block the starved player did not write in time,
    // spoils a recording; the run is then made again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        writeFile(patch, patchText(0.8, scoreName));
        test::HeldInput input;
        test::ChildProcess lantern;
        ASSERT_TRUE(lantern.start(
            {LANTERN_PROGRAM, "play", patch, "--audio", "jack", "--name", "lw", "--watch"},
            server.clientEnvironment(), "", input.path()));
        ASSERT_TRUE(tester.connectTo("lw", false));
        tester.record({}, 4 * RATE);
        waitFor(RATE);
        writeFile(patch, patchText(0.2, scoreName));
        rewritten = tester.recorded();
        waitFor(5 * RATE / 2);
        writeFile(patch, "{\"channels\": [{\"index\": 0, \"instrument\": ");
        broken = tester.recorded();
        ASSERT_TRUE(tester.waitUntilRecorded(20.0));
        EXPECT_TRUE(lantern.running());
        EXPECT_EQ(lantern.stop(), 0);
        if (tester.xruns() == 0 && !hasDropout(tester.left, RATE / 4, 4 * RATE)) break;
    }

    const std::vector<float>& heard = tester.left;
    const double loud = levelAt(heard, RATE / 4, STEADY_SPAN);
    const double soft = levelAt(heard, 3 * RATE / 2, STEADY_SPAN);
    ASSERT_GT(loud, 0.005) << "the first patch was not heard";
    EXPECT_NEAR(soft / loud, 0.25, 0.1) << "the rewritten patch is not playing";

    // The first 0.1 s that sounds nearer the new level than the old.
    int64_t changed = rewritten;
    while (changed < 2 * RATE && levelAt(heard, changed) > (loud + soft) / 2)
        changed += RATE / 100;
    EXPECT_LE(changed - rewritten, RATE / 2) << "the new sound came late";

    const float ownStep = std::max(largestStep(heard, RATE / 4, rewritten),
                                   largestStep(heard, changed + RATE / 5, broken));
    EXPECT_LE(largestStep(heard, rewritten, changed + RATE / 5), ownStep) << "a click";

    // The broken patch changes nothing.
    for (int64_t at = broken; at + STEADY_SPAN <= 4 * RATE; at += NOTE_EVERY)
        EXPECT_NEAR(levelAt(heard, at, STEADY_SPAN) / soft, 1.0, 0.1)
            << "at frame " << at << ", late cycles " << tester.xruns() << ", a dropout "
            << hasDropout(heard, RATE / 4, 4 * RATE);
}

}  // namespace
}  // namespace lantern
