/*
 * Tests the sequencer against a recording root mixer whose left channel carries each frame's index
 * and whose right channel carries a constant level. Each test loads a song built in memory,
 * renders in whole or partial blocks of 128 frames, and checks three things: which messages
 * arrived before which block, how many resets the tree saw, and what the output holds. Other tests
 * cover control calls from a second thread, rendering without allocation, the event list, a
 * byte-for-byte rewrite of a song, and the load errors for unit trees that cannot play.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/song_format_error.h"
#include "engine/unit_writer.h"
#include "song/recording_root.h"
#include "song/sequencer.h"
#include "song/song_file.h"
#include "support/allocation_counter.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

using test::RecordingRoot;
using test::SongBuilder;

// A loaded song with its stand-in root, the messages of the load's own seek cleared.
struct Loaded {
    std::unique_ptr<Sequencer> song;
    RecordingRoot* root;

    // The same type table builds the song and loads it, so the root is a RecordingRoot and the
    // cast below holds.
    explicit Loaded(const SongBuilder& builder)
        : song(Sequencer::load(builder.build(test::recordingTypes()), test::recordingTypes())),
          root(static_cast<RecordingRoot*>(&song->root())) {
        // The load itself seeks and so delivers the 48 seek messages; clearing them lets each test
        // count from its first render.
        root->deliveries.clear();
    }
    // Returns interleaved stereo, so frame i's left sample is at 2*i and its right sample at
    // 2*i+1.
    std::vector<float> render(int frames) { return test::renderFrames(*song, frames); }
    // The messages delivered before block `block` rendered.
    std::vector<uint32_t> deliveredBefore(int block) const {
        // Deliveries carry the number of blocks rendered before they arrived, so block 0's window
        // holds the messages taken before the first render.
        std::vector<uint32_t> m;
        for (const auto& d : root->deliveries)
            if (d.block == block) m.push_back(d.message);
        return m;
    }
};

uint32_t msg(uint8_t status, uint8_t d1, uint8_t d2) {
    return SongEvent{status, d1, d2, 0, 0}.message();
}

// The 48 messages of every seek, in their order.
std::vector<uint32_t> seekResets() {
    // Three messages for each of the 16 channels, grouped by channel: 16 * 3 = 48.
    std::vector<uint32_t> m;
    for (uint32_t ch = 0; ch < 16; ++ch)
        m.insert(m.end(), {0x4000E0 | ch, 0x01B0 | ch, 0x40B0 | ch});
    return m;
}

std::vector<uint32_t> concat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Ticks are samples in these songs (SongBuilder's default timing).
TEST(Sequencer, DeliversEventsBeforeTheBlockThatReachesThem) {
    Loaded s(SongBuilder()
                 .event(100, 0x90, 60, 100)
                 .event(10, 0x91, 61, 100)
                 .event(128, 0x91, 62, 100)
                 .event(129, 0x90, 63, 100));
    // Block 0 reaches 128, so the event at 128 belongs to it while the event at 129 waits for
    // block 1.
    s.render(3 * 128);
    // Track by track within a block: channel 0's event at 100 before channel 1's at 10.
    EXPECT_EQ(s.deliveredBefore(0),
              (std::vector<uint32_t>{msg(0x90, 60, 100), msg(0x91, 61, 100), msg(0x91, 62, 100)}));
    EXPECT_EQ(s.deliveredBefore(1), (std::vector<uint32_t>{msg(0x90, 63, 100)}));
    EXPECT_TRUE(s.deliveredBefore(2).empty());
    // Three blocks reach 384, past the last event at 129, so the song reports its end.
    EXPECT_TRUE(s.song->hasEnded());
}

TEST(Sequencer, SeekResetsTheTreeThenDeliversItsFirstBlockWindow) {
    Loaded s(SongBuilder()
                 .event(44099, 0x90, 1, 1)
                 .event(44100, 0x90, 2, 1)
                 .event(44228, 0x90, 3, 1)
                 .event(44229, 0x90, 4, 1)
                 .event(100, 0x95, 5, 1));  // a track that is over before the seek point
    // Seek takes seconds: 1.0 s at 44100 frames per second is position 44100.
    s.song->seek(1.0f);
    EXPECT_EQ(s.song->position(), 44100);
    s.render(2 * 128);
    // One reset from the load and one from the seek.
    EXPECT_EQ(s.root->resets, 2);
    // The first block after the seek reaches 44228, so it takes 44100 and 44228; 44099 lies before
    // the seek point and is never delivered.
    EXPECT_EQ(s.deliveredBefore(0), concat({seekResets(), {msg(0x90, 2, 1), msg(0x90, 3, 1)}}));
    EXPECT_EQ(s.deliveredBefore(1), (std::vector<uint32_t>{msg(0x90, 4, 1)}));
    EXPECT_TRUE(s.song->hasEnded());
}

TEST(Sequencer, LoopingRestartsInTheBlockOfTheLastEvents) {
    Loaded s(SongBuilder().event(0, 0x90, 60, 100).event(1000, 0x80, 60, 0));
    s.song->setLoop(true);
    s.render(9 * 128);
    EXPECT_EQ(s.deliveredBefore(0), (std::vector<uint32_t>{msg(0x90, 60, 100)}));
    // Block 7 reaches 1024: the note off, the restart's resets and the song's time-0 events.
    EXPECT_EQ(s.deliveredBefore(7),
              concat({{msg(0x80, 60, 0)}, seekResets(), {msg(0x90, 60, 100)}}));
    // One reset from the load and one from the single restart in block 7.
    EXPECT_EQ(s.root->resets, 2);
    EXPECT_FALSE(s.song->hasEnded());
    // The restart already delivered the time-0 note in block 7, and the next event at 1000 lies
    // far beyond block 8.
    EXPECT_TRUE(s.deliveredBefore(8).empty());
}

TEST(Sequencer, SongsThatCannotLoopPlayOnWithoutRestarting) {
    // An empty song and a song whose only events sit at time 0 both have length 0, so a restart
    // would fire on every block.
    for (const SongBuilder& builder :
         {SongBuilder(), SongBuilder().event(0, 0x90, 60, 100).event(0, 0x91, 60, 100)}) {
        Loaded s(builder);
        s.song->setLoop(true);
        const std::vector<float> out = s.render(100 * 128);
        // Only the load's reset, so no restart happened in 100 blocks.
        EXPECT_EQ(s.root->resets, 1);
        EXPECT_LE(s.root->deliveries.size(), 2u);
        EXPECT_TRUE(s.song->hasEnded());
        // The left channel of the last frame is still its running index, so blocks kept being
        // rendered after the end.
        EXPECT_EQ(out[2 * (100 * 128 - 1)], 100 * 128 - 1);
    }
}

TEST(Sequencer, RenderingInPiecesCopiesEveryFrameOnce) {
    Loaded s{SongBuilder()};
    std::vector<float> all;
    // These pieces total 2024 frames and cut across block boundaries at different points; the
    // leftover frames of one block must open the next piece.
    for (int piece : {1, 127, 300, 572, 1024}) {
        const std::vector<float> out = s.render(piece);
        all.insert(all.end(), out.begin(), out.end());
    }
    // The left channel equals the frame index, so a frame copied twice or skipped breaks the
    // sequence.
    for (size_t i = 0; i < all.size() / 2; ++i)
        ASSERT_EQ(all[2 * i], static_cast<float>(i)) << i;
}

TEST(Sequencer, FadeOutReachesMinus60DecibelsInItsTimeAndOnlySeekEndsIt) {
    Loaded s{SongBuilder()};
    s.song->fadeOut(2.0f);
    std::vector<float> out = s.render(88200);
    // The first right sample still carries the full level of 1: the fade starts at gain 1.
    EXPECT_EQ(out[1], 1.0f);
    // 88200 frames are the full 2 s at 44100 frames per second, and -60 dB is a gain of 0.001.
    EXPECT_NEAR(s.song->fadeGain(), 0.001, 0.001 * 0.01);
    EXPECT_NEAR(out[2 * 88199 + 1], 0.001, 0.001 * 0.01);

    s.song->fadeOut(0.1f);  // ignored: a fade is running
    s.render(44100);
    // The fade goes on past -60 dB at the same rate: one more second is half the 2 s fade time,
    // giving 0.001 * 0.001^0.5, about 3.2e-5.
    EXPECT_NEAR(s.song->fadeGain(), 0.001 * std::pow(0.001, 0.5), 3.2e-5 * 0.01);

    s.song->seek(0.0f);
    EXPECT_EQ(s.song->fadeGain(), 1.0f);
    out = s.render(128);
    // Indexes 253 and 255 are the right samples of the last two frames, both back at full level
    // after the seek.
    EXPECT_EQ(out[255], 1.0f);
    EXPECT_EQ(out[253], 1.0f);
}

TEST(Sequencer, LoopRestartKeepsAFadeRunning) {
    Loaded s(SongBuilder().event(0, 0x90, 60, 100).event(1000, 0x80, 60, 0));
    s.song->setLoop(true);
    s.song->fadeOut(1.0f);
    s.render(2048);
    EXPECT_EQ(s.root->resets, 3);  // the load and two restarts
    // Gain follows 0.001^(seconds / fade time) across both restarts, with 2048 frames played under
    // a 1 s fade.
    EXPECT_NEAR(s.song->fadeGain(), std::pow(0.001, 2048.0 / 44100.0), 1e-4);
}

TEST(Sequencer, TempoChangeKeepsTheSongsTickPosition) {
    Loaded s(SongBuilder().event(1300, 0x90, 1, 1).event(1400, 0x90, 2, 1));
    EXPECT_FLOAT_EQ(s.song->lengthSeconds(), 1400.0f / 44100.0f);
    s.render(10 * 128);
    // Ten blocks of 128 frames.
    ASSERT_EQ(s.song->position(), 1280);

    s.song->setTempo(2.0f);
    EXPECT_EQ(s.song->position(), 640);  // tick 1280 at half a sample per tick
    // The length in seconds halves with the tempo: tick 1400 now falls at frame 700.
    EXPECT_FLOAT_EQ(s.song->lengthSeconds(), 700.0f / 44100.0f);
    s.root->deliveries.clear();
    s.render(128);  // reaches 768: both events now fall at 650 and 700
    EXPECT_EQ(s.root->messages(), (std::vector<uint32_t>{msg(0x90, 1, 1), msg(0x90, 2, 1)}));

    // Zero, negative, NaN and vanishingly small tempos are all refused, so the tempo stays at 2.
    for (float bad : {0.0f, -1.0f, std::nanf(""), 1e-45f})
        s.song->setTempo(bad);
    EXPECT_EQ(s.song->tempoFactor(), 2.0f);
}

TEST(Sequencer, ExtractEventsListsDeliveryOrderWithExactTimes) {
    Loaded s(SongBuilder()
                 .event(300, 0x90, 1, 1)
                 .event(0, 0x90, 2, 1)
                 .event(129, 0x95, 3, 1)
                 .event(44100, 0x95, 4, 1));
    s.render(1000);
    std::vector<EventListEntry> list;
    // The offset of 0.5 is subtracted from every listed time.
    ASSERT_EQ(s.song->extractEvents(list, 0.5f), 4);
    EXPECT_EQ(s.song->eventCount(), 4);
    // Each event falls in its own block (0, 129, 300 and 44100 reach blocks 0, 1, 2 and 344), so
    // delivery order here is also time order, even though track 0's event at 300 was added first.
    const EventListEntry expected[] = {{msg(0x90, 2, 1), 0.0f / 44100.0f - 0.5f},
                                       {msg(0x95, 3, 1), 129.0f / 44100.0f - 0.5f},
                                       {msg(0x90, 1, 1), 300.0f / 44100.0f - 0.5f},
                                       {msg(0x95, 4, 1), 44100.0f / 44100.0f - 0.5f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].message, expected[i].message) << i;
        EXPECT_FLOAT_EQ(list[i].time, expected[i].time) << i;
    }
    EXPECT_EQ(s.song->scheduledEvents()[3].sampleTime, 44100);
    // After extracting events the song stands at position 0, even though 1000 frames were rendered
    // before.
    EXPECT_EQ(s.song->position(), 0);
}

// Commands from another thread included: the render takes them without allocating.
TEST(Sequencer, RenderingAllocatesNothing) {
    Loaded s(SongBuilder().note(0, 0, 300, 60, 100).note(3, 200, 5000, 64, 90));
    std::vector<float> out(2 * 1024);
    // One render before the counter starts, so the counted renders below are not the song's first.
    s.song->render(out.data(), 1);
    std::thread([&] {
        s.song->setLoop(true);
        s.song->setTempo(1.5f);
        s.song->seek(0.001f);
        s.song->fadeOut(30.0f);
    }).join();
    // This counter counts only this thread, which is the thread that renders.
    test::AllocationCounter counter;
    for (int i = 0; i < 40; ++i)
        s.song->render(out.data(), 1000);
    EXPECT_EQ(counter.count(), 0u);
    // The load, the seek and at least two loop restarts: at tempo 1.5 the 40,000 counted frames
    // pass the song's 5000-tick end more than once.
    EXPECT_GT(s.root->resets, 3);
    EXPECT_LT(s.song->fadeGain(), 1.0f);
}

// A control call from another thread leaves the tree to the render, which takes it at its next
// block; meanwhile the getters already answer as the call leaves the song.
TEST(Sequencer, ControlCallsFromAnotherThreadTakeEffectAtTheNextBlock) {
    Loaded s(SongBuilder().event(44100, 0x90, 2, 1));
    // A partial first block: block 0 is rendered and 28 of its frames are left over.
    s.render(100);
    std::thread([&] {
        s.song->seek(1.0f);
        s.song->fadeOut(1.0f);
    }).join();
    // The seek is still queued: only the load's reset has reached the tree.
    EXPECT_EQ(s.root->resets, 1);
    EXPECT_EQ(s.song->position(), 44100);
    EXPECT_FALSE(s.song->hasEnded());
    EXPECT_EQ(s.song->fadeGain(), 1.0f);

    const std::vector<float> out = s.render(128);
    EXPECT_EQ(s.root->resets, 2);
    // The block right after the seek is block 1, and it carries the seek messages and the event at
    // 44100.
    EXPECT_EQ(s.deliveredBefore(1), concat({seekResets(), {msg(0x90, 2, 1)}}));
    EXPECT_EQ(out[1], 1.0f);  // the fade starts with the render call that takes it
    // The second frame's right sample is already below 1, so the gain changes from frame to frame.
    EXPECT_LT(out[3], 1.0f);
    EXPECT_EQ(s.song->position(), 44100 + 128);
    EXPECT_TRUE(s.song->hasEnded());
}

// Under the thread sanitizer this shows that control calls never race the render. The
// controller outruns the render, so the queue fills and the controller waits for room; the last
// call still wins.
TEST(Sequencer, ControlCallsWhileRendering) {
    Loaded s(SongBuilder().note(0, 0, 3000, 60, 100).note(1, 100, 200, 64, 90));
    s.song->setLoop(true);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        std::vector<float> out(2 * 1024);
        while (!done.load())
            s.song->render(out.data(), 1024);
        // One more render after the flag is set, so the commands queued last are taken before the
        // checks.
        s.song->render(out.data(), 1024);
    });
    std::vector<EventListEntry> list;
    for (int i = 0; i < 1000; ++i) {
        // Seek points of 0 to 0.06 s lie inside the 3000-tick first note; tempo, fade and loop all
        // change on every pass.
        s.song->seek(0.01f * static_cast<float>(i % 7));
        s.song->setTempo(1.0f + 0.1f * static_cast<float>(i % 3));
        s.song->fadeOut(1.0f);
        s.song->setLoop(i % 2 == 0);
        if (i % 100 == 0) s.song->extractEvents(list, 0.0f);
        EXPECT_GE(s.song->fadeGain(), 0.0f);
        EXPECT_GE(s.song->position(), 0);
        s.song->hasEnded();
    }
    s.song->setTempo(1.25f);
    s.song->seek(0.5f);
    done = true;
    renderer.join();
    EXPECT_EQ(s.song->tempoFactor(), 1.25f);
    // The last seek ended every fade queued before it.
    EXPECT_EQ(s.song->fadeGain(), 1.0f);
    // Seek takes seconds, so 0.5 s is frame 22050 at tempo 1.25 as well; whole blocks followed it,
    // hence a multiple of 128.
    const int64_t played = s.song->position() - 22050;
    EXPECT_GT(played, 0);
    EXPECT_EQ(played % 128, 0);
}

TEST(Sequencer, KeepsWhatWritesTheSongBackByteForByte) {
    std::vector<uint8_t> bytes = SongBuilder()
                                     .secondsPerTick(0.002)
                                     .tempo(133.0f)
                                     .note(4, 10, 500, 67, 80)
                                     .event(20, 0xE4, 0, 90)
                                     .build(standardUnitTypes(), [](Unit& root) {
                                         root.params.loadValue(0, 800);
                                         root.params.loadValue(2, 500);
                                     });
    // The altered word is not one the writer would choose by itself, so it must come back through
    // unitTreeHeaderWord.
    bytes[parseSong(bytes).unitTreeOffset + 5] = 0x5A;  // the word after "SPAT"
    const std::unique_ptr<Sequencer> song = Sequencer::load(bytes);
    SongFile rewritten{song->score(), writeUnitTreeChunk(song->root(), song->unitTreeHeaderWord()),
                       0};
    // The score and the rewritten tree chunk must reproduce every byte, including the root's
    // loaded parameters and the altered word.
    EXPECT_EQ(writeSong(rewritten), bytes);
}

struct TreeCase {
    const char* name;
    std::vector<uint8_t> song;
    int64_t offset;
    const char* says;
};

TEST(Sequencer, RejectsUnitTreesThatCannotPlay) {
    const SongBuilder builder = SongBuilder().event(0, 0x90, 60, 100);
    // A song that loads, used as the base for the broken cases.
    const std::vector<uint8_t> good = builder.build(test::recordingTypes());
    const size_t treeAt = parseSong(good).unitTreeOffset;

    EngineContext context;
    std::unique_ptr<Unit> plain(test::recordingTypes().createUnit(context, nullptr, 7));
    // A tree whose root is the plain type-7 unit; the error is reported 8 bytes into the tree
    // chunk.
    SongFile notARoot{builder.score(), writeUnitTreeChunk(*plain, 0), 0};

    std::vector<uint8_t> appended = good;
    appended.insert(appended.end(), {1, 2, 3});
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);

    // Each case gives the byte offset the error must report and a phrase its text must contain:
    // the first extra byte for appended data, the last byte for a cut tree.
    const TreeCase cases[] = {
        {"root of another type", writeSong(notARoot), static_cast<int64_t>(treeAt) + 8,
         "root mixer"},
        {"data after the tree", appended, static_cast<int64_t>(good.size()), "3 bytes follow"},
        {"tree cut short", truncated, static_cast<int64_t>(truncated.size()) - 1, "ends"},
    };
    for (const TreeCase& c : cases) {
        try {
            Sequencer::load(c.song, test::recordingTypes());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SongFormatError& e) {
            EXPECT_EQ(e.offset(), c.offset) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace lantern
