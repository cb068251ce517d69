#include "live/live_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "authoring/song_compiler.h"
#include "song/recording_root.h"
#include "song/song_file.h"
#include "support/allocation_counter.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

using test::SongBuilder;

// A message at an absolute input frame.
struct TimedNote {
    int64_t frame;
    uint8_t status, data1, data2;
};

// The example song's synthesizer (a kick, a bass and a pad on channels 0 to 2) with `score`.
std::unique_ptr<Sequencer> exampleSynth(const EventChunk& score) {
    const char* sources = std::getenv("LANTERN_SOURCE_DIR");
    SongFile song = parseSong(
        compilePatchFile(std::string(sources ? sources : ".") + "/songs/example/example.json")
            .bytes);
    song.score = score;
    return Sequencer::load(writeSong(song));
}

// Plays `notes` into `synth` in host cycles of `cycle` frames; returns the left channel then
// the right, `frames` each.
std::vector<float> playLive(LiveSynth& synth, const std::vector<TimedNote>& notes, int cycle,
                            int frames) {
    std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
    size_t next = 0;
    for (int start = 0; start < frames; start += cycle) {
        const int n = std::min(cycle, frames - start);
        std::vector<LiveMidiEvent> events;
        for (; next < notes.size() && notes[next].frame < start + n; ++next) {
            const TimedNote& t = notes[next];
            events.push_back({static_cast<int>(t.frame - start), 3, {t.status, t.data1, t.data2}});
        }
        synth.process(events, left.data() + start, right.data() + start, n);
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The same layout from an offline render, delayed by `delay` frames.
std::vector<float> renderOffline(Sequencer& song, int frames, int delay) {
    const std::vector<float> interleaved = test::renderFrames(song, frames - delay);
    std::vector<float> planar(2 * static_cast<size_t>(frames), 0.0f);
    for (int i = delay; i < frames; ++i) {
        planar[static_cast<size_t>(i)] = interleaved[2 * static_cast<size_t>(i - delay)];
        planar[static_cast<size_t>(frames + i)] =
            interleaved[2 * static_cast<size_t>(i - delay) + 1];
    }
    return planar;
}

// The sequencer delivers an event at sample time t before the block that holds t - 1, so a
// score event one sample after a block start reaches the tree at that block's start.
int32_t scoreTickOfBlock(int64_t frame) {
    return static_cast<int32_t>(frame / RENDER_BLOCK * RENDER_BLOCK + 1);
}

// Notes on three channels, placed at block starts, in the middle and at the last frame of
// blocks, two in one block (in channel order, as the score delivers them).
const std::vector<TimedNote> PHRASE = {
    {0, 0x90, 36, 120},   {127, 0x91, 45, 100}, {128, 0x92, 57, 90},   {300, 0x91, 45, 0},
    {301, 0x92, 64, 90},  {1000, 0x81, 40, 0},  {1024, 0x91, 52, 110}, {3000, 0x80, 36, 0},
    {3100, 0xB1, 1, 100}, {3101, 0xE2, 0, 80},  {5555, 0x82, 57, 0},   {6000, 0x81, 52, 0},
};

SongBuilder scoreOf(const std::vector<TimedNote>& notes) {
    SongBuilder b;
    for (const TimedNote& n : notes)
        b.event(scoreTickOfBlock(n.frame), n.status, n.data1, n.data2);
    return b.channel(0).channel(1).channel(2);
}

TEST(LiveSynth, LiveInputSoundsAsTheScoreAtTheSameBlockStarts) {
    constexpr int FRAMES = 12000;
    const std::unique_ptr<Sequencer> reference = exampleSynth(scoreOf(PHRASE).score());
    const std::vector<float> expected =
        renderOffline(*reference, FRAMES, LiveSynth::LATENCY_FRAMES);
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.05f);

    for (int cycle : {100, 256, 16, 4096, 8192}) {
        LiveSynth synth(exampleSynth(SongBuilder().channel(0).score()), false);
        EXPECT_EQ(playLive(synth, PHRASE, cycle, FRAMES), expected) << "cycles of " << cycle;
    }
}

// The built-in song's busiest passage as a score under the live input, its strips on 1 and on 3
// threads: the same samples, and the threaded render allocates nothing on the audio thread or
// on the workers.
TEST(LiveSynth, StripsOnWorkerThreadsSoundTheSameAndAllocateNothing) {
    constexpr int CYCLE = 256, FRAMES = 3 * 44100 / CYCLE * CYCLE;
    std::ifstream in(std::filesystem::path(LANTERN_PROGRAM).parent_path() / "brittle-lanterns.song",
                     std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::vector<float> renders[2];
    for (int run = 0; run < 2; ++run) {
        const int threads = run == 0 ? 1 : 3;
        std::unique_ptr<Sequencer> song = Sequencer::load(bytes);
        song->seek(120.0f);
        LiveSynth synth(std::move(song), true, true, threads);
        std::vector<float> left(FRAMES), right(FRAMES);
        test::AllThreadsAllocationCounter allocations;
        for (int start = 0; start < FRAMES; start += CYCLE)
            synth.process({}, left.data() + start, right.data() + start, CYCLE);
        EXPECT_EQ(allocations.count(), 0u) << threads << " threads";
        renders[run] = std::move(left);
        renders[run].insert(renders[run].end(), right.begin(), right.end());
    }
    ASSERT_GT(*std::max_element(renders[0].begin(), renders[0].end()), 0.05f);
    EXPECT_TRUE(renders[1] == renders[0]);
}

TEST(LiveSynth, WithScoreTheSongLoopsUnderTheLiveInput) {
    constexpr int FRAMES = 20000;
    // A two-note score of 0.1 s that loops several times. Its last event, at 4410, restarts it
    // in the block that holds 4409, which is output one block later.
    const SongBuilder backing = SongBuilder().note(2, 0, 3000, 60, 100).note(2, 3000, 1410, 67, 90);
    constexpr int FIRST_PASS = 4409 / RENDER_BLOCK * RENDER_BLOCK + LiveSynth::LATENCY_FRAMES;
    const std::vector<TimedNote> live = {{500, 0x90, 36, 127}, {2000, 0x91, 48, 100}};
    SongBuilder both = backing;
    for (const TimedNote& n : live)
        both.event(scoreTickOfBlock(n.frame), n.status, n.data1, n.data2);

    // Alone, the score loops as the sequencer plays it.
    LiveSynth alone(exampleSynth(backing.score()), true);
    const std::unique_ptr<Sequencer> loop = exampleSynth(backing.score());
    loop->setLoop(true);
    EXPECT_EQ(playLive(alone, {}, 100, FRAMES),
              renderOffline(*loop, FRAMES, LiveSynth::LATENCY_FRAMES));

    // With live notes, up to the restart, it sounds as a score that holds both.
    LiveSynth jamming(exampleSynth(backing.score()), true);
    const std::vector<float> played = playLive(jamming, live, 100, FRAMES);
    const std::unique_ptr<Sequencer> jam = exampleSynth(both.score());
    const std::vector<float> expected = renderOffline(*jam, FRAMES, LiveSynth::LATENCY_FRAMES);
    for (int side = 0; side < 2; ++side) {
        const auto from = played.begin() + side * FRAMES;
        EXPECT_TRUE(std::equal(from, from + FIRST_PASS, expected.begin() + side * FRAMES));
    }
}

// A score that does not loop is finished once its last event is delivered and a second of
// near silence (-80 dB) has followed.
TEST(LiveSynth, AScoreThatDoesNotLoopFinishesASecondAfterItsSoundDies) {
    constexpr int CYCLE = 256, LAST_EVENT = 4410, QUIET_SECOND = 44100;
    LiveSynth synth(exampleSynth(SongBuilder().note(0, 0, LAST_EVENT, 36, 120).score()), true,
                    false);
    std::vector<float> left(CYCLE), right(CYCLE);
    int frames = 0;
    for (; frames < 5 * 44100 && !synth.scoreFinished(); frames += CYCLE)
        synth.process({}, left.data(), right.data(), CYCLE);
    EXPECT_TRUE(synth.scoreFinished());
    EXPECT_GE(frames, LAST_EVENT + QUIET_SECOND);
    EXPECT_LT(frames, 4 * 44100) << "the kick's tail is long gone by then";
}

// A song whose stand-in root records what it receives and renders a constant `level` on the
// right channel.
std::unique_ptr<Sequencer> recordingSong(float level) {
    std::unique_ptr<Sequencer> song =
        Sequencer::load(SongBuilder().build(test::recordingTypes()), test::recordingTypes());
    static_cast<test::RecordingRoot&>(song->root()).level = level;
    return song;
}

test::RecordingRoot& rootOf(Sequencer& song) {
    return static_cast<test::RecordingRoot&>(song.root());
}

TEST(LiveSynth, SkipsWhatIsNoChannelMessageAndDropsWhatDoesNotFit) {
    std::unique_ptr<Sequencer> song = recordingSong(1.0f);
    test::RecordingRoot& root = rootOf(*song);
    LiveSynth synth(std::move(song), false);
    root.deliveries.clear();

    const std::vector<LiveMidiEvent> mixed = {
        {0, 3, {0x90, 60, 100}},   // kept
        {1, 1, {0xF8, 0, 0}},      // clock
        {2, 3, {0xF0, 1, 2}},      // start of a system exclusive message
        {3, 2, {0x90, 61, 0}},     // note on without its velocity
        {4, 3, {0x90, 0x80, 1}},   // a status byte where a data byte belongs
        {5, 0, {0, 0, 0}},         // empty
        {6, 2, {0x45, 1, 0}},      // running status has no meaning in a whole message
        {7, 2, {0xC3, 5, 0}},      // kept: a program change has one data byte
        {9000, 3, {0x80, 60, 0}},  // kept: beyond the cycle, so at its last frame
    };
    float left[256], right[256];
    test::AllocationCounter allocations;
    synth.process(mixed, left, right, 256);
    synth.process({}, left, right, 256);
    EXPECT_EQ(allocations.count(), 0u);
    ASSERT_EQ(root.deliveries.size(), 3u);
    EXPECT_EQ(root.messages(), (std::vector<uint32_t>{0x643C90, 0x05C3, 0x3C80}));
    EXPECT_EQ(root.deliveries[2].block, 1);  // frame 255 is in the second block

    // A burst larger than the queue within one cycle: the rest is dropped and counted.
    std::vector<LiveMidiEvent> burst(LiveSynth::QUEUE_CAPACITY + 10, {0, 3, {0xB0, 7, 1}});
    synth.process(burst, left, right, 128);
    EXPECT_EQ(synth.droppedEvents(), 10);
}

TEST(LiveSynth, ReplacingTheSongCrossfadesAndSendsItTheHeldNotes) {
    constexpr int CYCLE = 256, BEFORE = 512, AFTER = 1024;
    LiveSynth synth(recordingSong(1.0f), false);
    std::vector<TimedNote> notes = {{10, 0x90, 60, 100},
                                    {20, 0x91, 62, 90},
                                    {30, 0x80, 60, 0},
                                    {40, 0x92, 64, 80},
                                    {50, 0x92, 64, 0}};
    playLive(synth, notes, CYCLE, BEFORE);

    std::unique_ptr<Sequencer> next = recordingSong(0.0f);
    test::RecordingRoot& nextRoot = rootOf(*next);
    synth.replaceSong(std::move(next));
    nextRoot.deliveries.clear();
    EXPECT_EQ(synth.takeRetired(), nullptr);

    std::vector<float> left(AFTER), right(AFTER);
    test::AllocationCounter allocations;
    for (int start = 0; start < AFTER; start += CYCLE)
        synth.process({}, left.data() + start, right.data() + start, CYCLE);
    EXPECT_EQ(allocations.count(), 0u);

    // The swap comes with the first block output after it: the old level falls linearly to the
    // new one over the crossfade, and only the note still held reaches the new song.
    for (int i = 0; i < AFTER; ++i) {
        const float expected = i < LiveSynth::CROSSFADE_FRAMES
                                   ? 1.0f - static_cast<float>(i + 1) / LiveSynth::CROSSFADE_FRAMES
                                   : 0.0f;
        ASSERT_NEAR(right[static_cast<size_t>(i)], expected, 1e-6f) << "frame " << i;
    }
    EXPECT_EQ(nextRoot.messages(), (std::vector<uint32_t>{0x5A3E91}));
    EXPECT_EQ(synth.heldNotes(), 1);
    EXPECT_NE(synth.takeRetired(), nullptr);
    EXPECT_EQ(synth.takeRetired(), nullptr);
}

}  // namespace
}  // namespace lantern
