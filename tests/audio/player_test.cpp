/*
 * Tests Player against a CaptureBackend whose stream renders only as many blocks as the test
 * allows and records them on a shared CaptureTape. CapturedPlayer opens the device, waits for the
 * first render, then lets the stream advance a counted number of blocks, so positions, fades and
 * trigger times can be checked at exact frame counts. The tests cover bit-exact output against an
 * offline Sequencer render, the return codes when no song or device is present, seeking, event
 * listing, and the tap and trigger tables, including that a removed trigger is never called again.
 */
#include "audio/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/capture_backend.h"
#include "noise_root.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

using namespace std::chrono_literals;

// Frames per rendered block; the position test's arithmetic assumes 1024.
constexpr int BLOCK = AudioDevice::BLOCK_FRAMES;

// Half a second of notes of different strength; the song loops when asked to.
std::vector<uint8_t> noiseSong() {
    // Four notes, each giving an on and an off event, which is where NOISE_SONG_EVENTS of 8 comes
    // from; the last one ends at tick 15000 + 7050 = 22050, half a second at 44100.
    return test::SongBuilder()
        .note(0, 0, 4000, 60, 100)
        .note(0, 6000, 3000, 62, 40)
        .note(0, 11025, 8000, 64, 127)
        .note(1, 15000, 7050, 40, 70)
        .build(test::noiseTypes());
}
constexpr int NOISE_SONG_EVENTS = 8;

// A player whose device streams into a capture tape: the stream moves only as far as the test
// allows it.
struct CapturedPlayer {
    // Declared before player so it is already constructed when settings(tape) runs in player's
    // initializer; the backend lambda holds its own shared_ptr, so both see the same tape.
    std::shared_ptr<CaptureTape> tape = std::make_shared<CaptureTape>();
    Player player{settings(tape)};

    // Realtime priority is turned off so the stream thread can start without extra privileges.
    static Player::Settings settings(std::shared_ptr<CaptureTape> tape) {
        Player::Settings s;
        s.backend = [tape] { return std::make_unique<CaptureBackend>(tape); };
        s.device.realtimePriority = false;
        s.types = &test::noiseTypes();
        return s;
    }
    // Opens the device and waits for its first render, which the stream makes before it waits
    // for the cursor: what is loaded from now on is heard from the second block on.
    void open() {
        ASSERT_EQ(player.openDevice(nullptr), LANTERN_OK);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The meter reading leaving 0 is taken as the sign that the first render happened; after
        // 10 s the loop stops waiting anyway.
        while (player.getMeter(0) == 0.0f && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    void run(int blocks) {
        // The target is counted from the blocks already on the tape, so each call advances exactly
        // `blocks` more before it returns.
        const size_t total = tape->blocks() + static_cast<size_t>(blocks);
        tape->allowBlocks(blocks);
        ASSERT_TRUE(tape->waitForBlocks(total, 10s));
    }
};

// A fresh Sequencer on the same bytes and loop setting gives the reference that the streamed audio
// must match bit for bit.
std::vector<float> offlineRender(const std::vector<uint8_t>& song, int frames, bool loop) {
    auto sequencer = Sequencer::load(song, test::noiseTypes());
    sequencer->setLoop(loop);
    return test::renderFrames(*sequencer, frames);
}

TEST(PlayerStream, WrittenAudioEqualsTheOfflineRender) {
    CapturedPlayer p;
    p.open();
    const std::vector<uint8_t> song = noiseSong();
    ASSERT_EQ(p.player.loadSong(song), LANTERN_OK);
    ASSERT_EQ(p.player.play(1, 2.0f), LANTERN_OK);
    // The flag is a status only: toggling it leaves the audio alone.
    p.run(20);
    EXPECT_EQ(p.player.togglePlaying(), LANTERN_OK);
    p.run(20);
    EXPECT_EQ(p.player.togglePlaying(), LANTERN_OK);
    p.run(20);
    EXPECT_TRUE(p.player.isPlaying());
    p.player.closeDevice();

    // The first block was rendered, in silence, before the song was loaded.
    const std::vector<float> written = p.tape->samples();
    // Sixty stereo blocks: the silent first one plus 59 of song, which is the length of the
    // offline reference.
    ASSERT_EQ(written.size(), 60u * BLOCK * 2);
    for (int i = 0; i < 2 * BLOCK; ++i)
        ASSERT_EQ(written[i], 0.0f);
    const std::vector<float> expected = offlineRender(song, 59 * BLOCK, true);
    // std::equal demands identical floats, so any gain, dropped or repeated frame during the
    // toggles would fail.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin() + 2 * BLOCK));
}

TEST(PlayerControl, PlayBeforeLoadReportsNoSongAndChangesNothing) {
    CapturedPlayer p;
    p.open();
    EXPECT_EQ(p.player.play(1, 2.0f), LANTERN_NO_SONG);
    EXPECT_FALSE(p.player.isPlaying());
    // The refused play leaves nothing applied; the test pins the reading at 2.0 in this state.
    EXPECT_EQ(p.player.getPosition(), 2.0f);
    EXPECT_STRNE(lastPlayerError().c_str(), "");
}

TEST(PlayerControl, WithoutDeviceEveryOperationReportsIt) {
    CapturedPlayer p;
    p.open();
    p.player.loadSong(noiseSong());
    p.player.play(1, 0.0f);
    p.player.closeDevice();

    // Once the device is closed every control returns LANTERN_NO_DEVICE, and the queries return
    // their fixed readings below instead of codes.
    EXPECT_EQ(p.player.loadSong(noiseSong()), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.play(1, 0.0f), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.setStopped(), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.togglePlaying(), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.fadeOut(1.0f), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.isFadedOut(), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.hasEnded(), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.seek(1.0f), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.setTempo(1.5f), LANTERN_NO_DEVICE);
    EXPECT_EQ(p.player.getFadeGain(), 1.0f);
    EXPECT_EQ(p.player.getPosition(), 1.0f);
    EXPECT_EQ(p.player.getLength(), 1.0f);
    EXPECT_EQ(p.player.getTempo(), 0.0f);
    EXPECT_EQ(p.player.getMeter(0), 0.0f);
    std::vector<EventListEntry> list(3);
    // With no device the list is emptied and 0 returned, although it came in with three entries.
    EXPECT_EQ(p.player.listEvents(list, 0.0f), 0);
    EXPECT_TRUE(list.empty());
    LevelTrigger trigger{};
    trigger.envelope = 0.5f;
    EXPECT_EQ(p.player.addTrigger(&trigger), LANTERN_NO_DEVICE);
    // The trigger's own state is left as it was when it is refused.
    EXPECT_EQ(trigger.envelope, 0.5f);
    EXPECT_EQ(p.player.closeDevice(), LANTERN_OK);
}

TEST(PlayerControl, NotPlayingIsReportedByTheFadeAndEndQueries) {
    CapturedPlayer p;
    p.open();
    p.player.loadSong(noiseSong());
    // A song is loaded but not playing: fadeOut refuses with LANTERN_NO_SONG, and the two queries
    // read 2 and the fade gain 2.0, which differ from the 0/1 and 1.0 seen once playing.
    EXPECT_EQ(p.player.fadeOut(1.0f), LANTERN_NO_SONG);
    EXPECT_EQ(p.player.isFadedOut(), 2);
    EXPECT_EQ(p.player.hasEnded(), 2);
    EXPECT_EQ(p.player.getFadeGain(), 2.0f);
    p.player.play(0, 0.0f);
    EXPECT_EQ(p.player.isFadedOut(), 0);
    EXPECT_EQ(p.player.hasEnded(), 0);
    EXPECT_EQ(p.player.getFadeGain(), 1.0f);
    EXPECT_EQ(p.player.fadeOut(0.0f), LANTERN_OK);  // at once
    // Two blocks are enough for an immediate fade to finish.
    p.run(2);
    EXPECT_EQ(p.player.isFadedOut(), 1);
}

TEST(PlayerControl, PositionStaysZeroForTheOffsetAfterPlay) {
    CapturedPlayer p;
    p.open();
    p.player.loadSong(noiseSong());
    p.player.play(1, 2.0f);
    EXPECT_EQ(p.player.getPosition(), 0.0f);
    // 86 renders of 1024 frames are 88,064 frames: still short of the 88,200 of the offset.
    p.run(86);
    EXPECT_EQ(p.player.getPosition(), 0.0f);
    // Two more renders reach 88 * 1024 = 90,112 frames, 1,912 past the offset, i.e. about 0.043 s,
    // inside the bound below.
    p.run(2);
    EXPECT_GT(p.player.getPosition(), 0.0f);
    EXPECT_LT(p.player.getPosition(), 0.05f);
}

TEST(PlayerControl, SeekMovesTheReportedPosition) {
    CapturedPlayer p;
    p.open();
    p.player.loadSong(noiseSong());
    EXPECT_EQ(p.player.seek(1.5f), LANTERN_OK);
    EXPECT_FLOAT_EQ(p.player.getPosition(), 1.5f);
    // The length is 22050 frames, the end of the last note, i.e. 0.5 s.
    EXPECT_NEAR(p.player.getLength(), 22050.0 / 44100, 1e-6);
}

TEST(PlayerControl, ListEventsGivesTheSongsEventCount) {
    CapturedPlayer p;
    std::vector<EventListEntry> list;
    p.open();
    // -2 is returned while no song is loaded.
    EXPECT_EQ(p.player.listEvents(list, 0.0f), -2);
    p.player.loadSong(noiseSong());
    EXPECT_EQ(p.player.listEvents(list, 0.5f), NOISE_SONG_EVENTS);
    ASSERT_EQ(list.size(), static_cast<size_t>(NOISE_SONG_EVENTS));
    EXPECT_EQ(list[0].message, 0x643C90u);  // note on 60 at velocity 100
    // Event times are shifted by minus the argument, so the first note at 0 is listed at -0.5; the
    // message packs the status in its lowest byte, then the key, then the velocity.
    EXPECT_FLOAT_EQ(list[0].time, -0.5f);
}

TEST(PlayerControl, MalformedSongChangesNothing) {
    CapturedPlayer p;
    p.open();
    std::vector<uint8_t> song = noiseSong();
    p.player.loadSong(song);
    p.player.play(1, 0.0f);
    const float length = p.player.getLength();
    song.resize(song.size() - 3);
    // Cutting three bytes makes the song unloadable; the refusal must leave the running song, its
    // play state and its length as they were.
    EXPECT_EQ(p.player.loadSong(song), LANTERN_BAD_SONG);
    EXPECT_NE(lastPlayerError().find("byte"), std::string::npos) << lastPlayerError();
    EXPECT_TRUE(p.player.isPlaying());
    EXPECT_EQ(p.player.getLength(), length);
}

struct Calls {
    std::atomic<int> a{0}, b{0};
};
void tapA(float*, int, void* user) {
    ++static_cast<Calls*>(user)->a;
}
void tapB(float*, int, void* user) {
    ++static_cast<Calls*>(user)->b;
}

TEST(PlayerHooks, RemoveTapTakesOnlyTheFirstEntryOfACallback) {
    CapturedPlayer p;
    p.open();
    p.player.loadSong(noiseSong());
    Calls first, second, other;
    p.player.addTap(&tapA, &first);
    p.player.addTap(&tapA, &second);
    p.player.addTap(&tapB, &other);
    // Only the entry added first for tapA goes, so `first` is never called while `second` keeps
    // running.
    EXPECT_EQ(p.player.removeTap(&tapA), LANTERN_OK);
    // Removing a callback that was never added still reports success.
    EXPECT_EQ(p.player.removeTap([](float*, int, void*) {}), LANTERN_OK);  // unknown
    p.run(4);
    p.player.closeDevice();
    EXPECT_EQ(first.a.load(), 0);
    // At least 3 of the 4 allowed blocks must reach the remaining taps.
    EXPECT_GE(second.a.load(), 3);
    EXPECT_GE(other.b.load(), 3);
}

TEST(PlayerHooks, TablesHoldThirtyTwoEntries) {
    CapturedPlayer p;
    p.open();
    Calls calls;
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(p.player.addTap(&tapA, &calls), LANTERN_OK);
    // The 33rd tap is refused; trigger slots follow the same limit, and removing one trigger frees
    // one slot.
    EXPECT_EQ(p.player.addTap(&tapA, &calls), LANTERN_TABLE_FULL);
    LevelTrigger settings{};
    settings.frequency = 1000.0f;
    settings.q = 1.0f;
    std::vector<LevelTrigger> triggers(33, settings);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(p.player.addTrigger(&triggers[i]), LANTERN_OK);
    EXPECT_EQ(p.player.addTrigger(&triggers[32]), LANTERN_TABLE_FULL);
    EXPECT_EQ(p.player.removeTrigger(&triggers[3]), LANTERN_OK);
    EXPECT_EQ(p.player.addTrigger(&triggers[32]), LANTERN_OK);
    // Even with the tap table full, a null callback reports LANTERN_BAD_ARGUMENT.
    EXPECT_EQ(p.player.addTap(nullptr, nullptr), LANTERN_BAD_ARGUMENT);
}

// Called from the stream thread; it appends the reported time to the vector given as userData.
void recordTime(lantern_LevelTrigger* trigger, float time) {
    static_cast<std::vector<float>*>(trigger->userData)->push_back(time);
}

TEST(PlayerHooks, TriggerTimesRunFromMinusTheOffsetAndKeepTheirHold) {
    CapturedPlayer p;
    p.open();
    p.player.loadSong(noiseSong());
    p.player.play(1, 2.0f);
    std::vector<float> times;
    // Reserving up front keeps the push_back calls made on the stream thread from reallocating
    // while the test thread reads the size.
    times.reserve(1000);
    LevelTrigger trigger{};
    trigger.userData = &times;
    trigger.frequency = 2000.0f;
    trigger.q = 1.0f;
    trigger.attackTime = 0.001f;
    trigger.releaseTime = 0.05f;
    trigger.threshold = -20.0f;  // 0.02: the noise is always above it
    trigger.holdTime = 0.25f;
    trigger.callback = &recordTime;
    ASSERT_EQ(p.player.addTrigger(&trigger), LANTERN_OK);
    // 130 blocks of 1024 frames are 133,120 frames, a little over 3 s, so with a 0.25 s hold about
    // twelve firings are expected.
    p.run(130);  // three seconds
    p.player.removeTrigger(&trigger);
    const size_t fired = times.size();
    p.run(20);
    // The removal must take effect at once: the 20 later blocks may add no call.
    EXPECT_EQ(times.size(), fired) << "a removed trigger was called";
    p.player.closeDevice();

    ASSERT_GE(times.size(), 10u);
    // Times start at minus the 2 s offset, so the first firing is near -2.0, and with 0.25 s
    // spacing eight of them, up to index 7, fall before 0.
    EXPECT_NEAR(times[0], -2.0f, 0.01f);
    for (size_t k = 1; k < times.size(); ++k)
        EXPECT_TRUE(times[k] - times[k - 1] > 0.25f && times[k] - times[k - 1] < 0.26f)
            << times[k] - times[k - 1];
    EXPECT_LT(times[7], 0.0f);
    EXPECT_GT(times.back(), 0.0f);
}

}  // namespace
}  // namespace lantern
