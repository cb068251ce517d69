/*
 * Drives the library's C interface the way a host would, on the null output that each test selects
 * before it starts and closes after it ends. A small song from SongBuilder is loaded into the
 * process-wide player, which is then played, paused, sought, queried for events and given
 * triggers; a separate offline song handle is compared with the Sequencer. Most tests also check
 * that refused calls return the right code, set lantern_lastError and leave the player's state as
 * it was.
 */
#include <lantern/lantern.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "song/sequencer.h"
#include "support/child_process.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

// A song of the standard unit types, as a host would load it.
std::vector<uint8_t> hostSong() {
    // The tests expect a length of 42050 / 44100 s, which matches this second note starting at
    // 22050 and running 20000 frames.
    return test::SongBuilder()
        .note(0, 0, 20000, 60, 100)
        .note(0, 22050, 20000, 64, 90)
        .note(3, 30000, 10000, 48, 80)
        .build();
}

// Each test opens the process-wide player on the null output and closes it again.
class CInterface : public ::testing::Test {
  protected:
    // The last argument makes setenv overwrite, so a test that chose another driver does not leave
    // it for the next one.
    void SetUp() override { setenv("LANTERN_AUDIO", "null", 1); }
    // Runs even after a failed ASSERT, so the next test's lantern_openDevice never finds a device
    // still open.
    void TearDown() override { lantern_closeDevice(); }
};

TEST_F(CInterface, PlaysAndReportsTheSong) {
    const std::vector<uint8_t> song = hostSong();
    ASSERT_EQ(lantern_openDevice(nullptr, nullptr), LANTERN_OK) << lantern_lastError();
    ASSERT_EQ(lantern_loadSongBytes(song.data(), song.size()), LANTERN_OK) << lantern_lastError();
    EXPECT_EQ(lantern_play(1, 0.0f), LANTERN_OK);
    EXPECT_FLOAT_EQ(lantern_getLength(), 42050.0f / 44100.0f);
    EXPECT_EQ(lantern_setTempo(2.0f), LANTERN_OK);
    EXPECT_EQ(lantern_getTempo(), 2.0f);

    lantern_EventListEntry* list = nullptr;
    // The call allocates the list and returns its count; the caller releases it with
    // lantern_freeEventList.
    ASSERT_EQ(lantern_listEvents(&list, 0.0f), 6);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0].message, 0x643C90u);
    lantern_freeEventList(list);

    EXPECT_EQ(lantern_closeDevice(), LANTERN_OK);
    EXPECT_EQ(lantern_play(1, 0.0f), LANTERN_NO_DEVICE);
    EXPECT_EQ(lantern_getPosition(), 1.0f);
    EXPECT_STRNE(lantern_lastError(), "");
    // Points the list at something not null, so the check below shows that listEvents clears it
    // when there is no device.
    list = reinterpret_cast<lantern_EventListEntry*>(&list);
    EXPECT_EQ(lantern_listEvents(&list, 0.0f), 0);
    EXPECT_EQ(list, nullptr);
}

// The pause holds the position on the null output's clock; the playing flag does not pause.
TEST_F(CInterface, PauseHoldsThePositionAndTheFlagCallsDoNot) {
    const std::vector<uint8_t> song = hostSong();
    // With no device open, pausing is refused and the paused flag stays 0.
    EXPECT_EQ(lantern_setPaused(1), LANTERN_NO_DEVICE);
    EXPECT_EQ(lantern_isPaused(), 0);
    ASSERT_EQ(lantern_openDevice(nullptr, nullptr), LANTERN_OK) << lantern_lastError();
    ASSERT_EQ(lantern_loadSongBytes(song.data(), song.size()), LANTERN_OK);
    ASSERT_EQ(lantern_play(1, 0.0f), LANTERN_OK);
    // Flips only the playing flag; the position must still advance over the 300 ms below, and the
    // second toggle sets the flag back before the pause is tried.
    EXPECT_EQ(lantern_togglePlaying(), LANTERN_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(lantern_getPosition(), 0.1f) << "the flag alone leaves the song running";
    EXPECT_EQ(lantern_togglePlaying(), LANTERN_OK);

    ASSERT_EQ(lantern_setPaused(1), LANTERN_OK);
    EXPECT_EQ(lantern_isPaused(), 1);
    // A render already under way may still finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const float held = lantern_getPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Exact equality: while paused, the position must not move at all.
    EXPECT_EQ(lantern_getPosition(), held);
    ASSERT_EQ(lantern_setPaused(0), LANTERN_OK);
    EXPECT_EQ(lantern_isPaused(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(lantern_getPosition(), held + 0.1f);
}

TEST_F(CInterface, VersionMatchesTheHeader) {
    EXPECT_STREQ(lantern_version(), LANTERN_VERSION_STRING);
    EXPECT_EQ(LANTERN_VERSION,
              LANTERN_VERSION_MAJOR * 10000 + LANTERN_VERSION_MINOR * 100 + LANTERN_VERSION_PATCH);
}

TEST_F(CInterface, MalformedSongIsRefusedAndTheLoadedOnePlaysOn) {
    const std::vector<uint8_t> song = hostSong();
    ASSERT_EQ(lantern_openDevice(nullptr, nullptr), LANTERN_OK);
    lantern_EventListEntry* list = nullptr;
    // With no song loaded the count is -2 and the list is left null.
    EXPECT_EQ(lantern_listEvents(&list, 0.0f), -2);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(lantern_loadSongBytes(song.data(), song.size()), LANTERN_OK);
    lantern_play(1, 0.0f);
    // An empty buffer, ten bytes and one byte short of the whole song are each refused with a
    // message that mentions bytes.
    for (size_t cut : {size_t{0}, size_t{10}, song.size() - 1}) {
        EXPECT_EQ(lantern_loadSongBytes(song.data(), cut), LANTERN_BAD_SONG) << cut;
        EXPECT_NE(std::string(lantern_lastError()).find("byte"), std::string::npos)
            << lantern_lastError();
    }
    // The unchanged length and hasEnded of 0 show the earlier song is still loaded after the
    // refused loads.
    EXPECT_FLOAT_EQ(lantern_getLength(), 42050.0f / 44100.0f);
    EXPECT_EQ(lantern_hasEnded(), 0);
}

TEST_F(CInterface, TrustedSongIsKnownByItsAddressAlone) {
    std::vector<uint8_t> memory = hostSong();
    // lantern_loadSong gets only an address, so the song's own bytes must mark where it ends; the
    // length below shows the 64 bytes after it changed nothing.
    memory.insert(memory.end(), 64, 0xEE);  // whatever follows the song in the program's data
    ASSERT_EQ(lantern_openDevice(nullptr, nullptr), LANTERN_OK);
    EXPECT_EQ(lantern_loadSong(memory.data()), LANTERN_OK) << lantern_lastError();
    EXPECT_FLOAT_EQ(lantern_getLength(), 42050.0f / 44100.0f);
}

TEST_F(CInterface, UnknownDriverIsReported) {
    setenv("LANTERN_AUDIO", "speakers", 1);
    // An unknown driver name fails the open and is named in the error; the meter then reads 0.
    EXPECT_EQ(lantern_openDevice(nullptr, nullptr), LANTERN_START_NO_OUTPUT);
    EXPECT_NE(std::string(lantern_lastError()).find("speakers"), std::string::npos);
    EXPECT_EQ(lantern_getMeter(0), 0.0f);
}

TEST_F(CInterface, OfflineSongRendersWhatTheSequencerRenders) {
    const std::vector<uint8_t> bytes = hostSong();
    // The offline handle needs no open device.
    lantern_song* song = lantern_songOpen(bytes.data(), bytes.size());
    ASSERT_NE(song, nullptr) << lantern_lastError();
    EXPECT_FLOAT_EQ(lantern_songLength(song), 42050.0f / 44100.0f);
    EXPECT_EQ(lantern_songSeek(song, 0.25f), LANTERN_OK);
    std::vector<float> rendered(2 * 4096);
    EXPECT_EQ(lantern_songRender(song, rendered.data(), 4096), LANTERN_OK);
    // A negative frame count is refused.
    EXPECT_EQ(lantern_songRender(song, rendered.data(), -1), LANTERN_BAD_ARGUMENT);
    lantern_songClose(song);

    auto sequencer = Sequencer::load(bytes);
    sequencer->seek(0.25f);
    // Bit for bit the same as the Sequencer after the same seek.
    EXPECT_EQ(rendered, test::renderFrames(*sequencer, 4096));

    // A song cut to 20 bytes gives no handle, and the error mentions bytes.
    EXPECT_EQ(lantern_songOpen(bytes.data(), 20), nullptr);
    EXPECT_NE(std::string(lantern_lastError()).find("byte"), std::string::npos);
    EXPECT_EQ(lantern_songRender(nullptr, rendered.data(), 1), LANTERN_NO_SONG);
}

TEST_F(CInterface, ArgumentsThatCannotBeHonouredAreRefusedAndChangeNothing) {
    const std::vector<uint8_t> song = hostSong();
    ASSERT_EQ(lantern_openDevice(nullptr, nullptr), LANTERN_OK);
    ASSERT_EQ(lantern_loadSongBytes(song.data(), song.size()), LANTERN_OK);
    ASSERT_EQ(lantern_play(1, 0.0f), LANTERN_OK);
    ASSERT_EQ(lantern_setTempo(1.5f), LANTERN_OK);
    // Seeks far past the song's length of under a second; the position checks below bound it to
    // [100, 110).
    ASSERT_EQ(lantern_seek(100.0f), LANTERN_OK);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    lantern_EventListEntry* list = nullptr;
    // Every call that takes a time refuses NaN and both infinities.
    for (float time : {nan, inf, -inf}) {
        EXPECT_EQ(lantern_seek(time), LANTERN_BAD_ARGUMENT) << time;
        EXPECT_EQ(lantern_play(1, time), LANTERN_BAD_ARGUMENT) << time;
        EXPECT_EQ(lantern_fadeOut(time), LANTERN_BAD_ARGUMENT) << time;
        EXPECT_EQ(lantern_listEvents(&list, time), LANTERN_BAD_ARGUMENT) << time;
    }
    // A tempo factor must be positive and finite.
    for (float factor : {0.0f, -1.0f, nan, inf, -inf}) {
        EXPECT_EQ(lantern_setTempo(factor), LANTERN_BAD_ARGUMENT) << factor;
    }
    EXPECT_STRNE(lantern_lastError(), "");
    // None of the refused calls changed the tempo, the position or the fade gain.
    EXPECT_EQ(lantern_getTempo(), 1.5f);
    EXPECT_GE(lantern_getPosition(), 100.0f);  // still where the last good seek put it
    EXPECT_LT(lantern_getPosition(), 110.0f);
    EXPECT_EQ(lantern_getFadeGain(), 1.0f);

    lantern_LevelTrigger trigger{};
    trigger.frequency = 1000.0f;
    // A trigger left zeroed apart from its frequency, with no callback and a q of 0, is refused.
    EXPECT_EQ(lantern_addTrigger(&trigger), LANTERN_BAD_ARGUMENT);
    // Settings the detector cannot run with. At 10 kHz the band coefficient f = 2 sin(pi 10000 /
    // 44100) = 1.3075, so the filter holds (f^2 + 2f/q < 4) with q = 2 but not with q = 1.
    const struct {
        float lantern_LevelTrigger::*field;
        float value;
        int expected;
    } settings[] = {{&lantern_LevelTrigger::q, 2.0f, LANTERN_OK},
                    {&lantern_LevelTrigger::q, 1.0f, LANTERN_BAD_ARGUMENT},
                    {&lantern_LevelTrigger::q, 0.0f, LANTERN_BAD_ARGUMENT},
                    {&lantern_LevelTrigger::frequency, 22050.0f, LANTERN_BAD_ARGUMENT},
                    {&lantern_LevelTrigger::frequency, -5.0f, LANTERN_BAD_ARGUMENT},
                    {&lantern_LevelTrigger::attackTime, -0.1f, LANTERN_BAD_ARGUMENT},
                    {&lantern_LevelTrigger::threshold, nan, LANTERN_BAD_ARGUMENT}};
    // Each row starts from settings that pass and changes one field through the member pointer, so
    // its result depends on that field alone.
    for (const auto& [field, value, expected] : settings) {
        lantern_LevelTrigger bad{};
        bad.frequency = 10000.0f;
        bad.q = 2.0f;
        bad.attackTime = bad.releaseTime = 0.01f;
        bad.callback = [](lantern_LevelTrigger*, float) {};
        // A frequency of 22050 Hz is half of 44100, the rate the tests divide by.
        bad.*field = value;
        EXPECT_EQ(lantern_addTrigger(&bad), expected) << value;
        // Called for every row, refused or accepted, so no accepted trigger stays on the device
        // for the next row.
        lantern_removeTrigger(&bad);
    }

    lantern_song* offline = lantern_songOpen(song.data(), song.size());
    ASSERT_NE(offline, nullptr);
    // The offline song refuses a NaN seek as the device does.
    EXPECT_EQ(lantern_songSeek(offline, nan), LANTERN_BAD_ARGUMENT);
    lantern_songClose(offline);
}

// The device's position once stuck at 0 after a seek far beyond 32-bit frame counts.
TEST_F(CInterface, AHugeSeekPutsTheDeviceWhereTheSongIs) {
    const std::vector<uint8_t> song = hostSong();
    ASSERT_EQ(lantern_openDevice(nullptr, nullptr), LANTERN_OK);
    ASSERT_EQ(lantern_loadSongBytes(song.data(), song.size()), LANTERN_OK);
    ASSERT_EQ(lantern_play(1, 0.0f), LANTERN_OK);
    for (float seconds : {1e7f, 1e30f}) {
        ASSERT_EQ(lantern_seek(seconds), LANTERN_OK);
        // The expected value goes through Sequencer::framesAt, so it counts frames exactly as the
        // seek does; the tolerance scales with it, since a float this large is coarse.
        const float expected = static_cast<float>(Sequencer::framesAt(seconds)) / 44100.0f;
        EXPECT_NEAR(lantern_getPosition(), expected, expected * 1e-6f) << seconds;
    }
}

// Python hosts reach the library through ctypes.
TEST_F(CInterface, PythonCtypesCanDriveThePlayer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtime would have to be loaded into the Python process first.
    GTEST_SKIP() << "a sanitized library cannot be loaded into an unsanitized Python";
#endif
    if (test::findProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
    const std::vector<uint8_t> song = hostSong();
    const std::string songPath = test::tempPath("ctypes.song");
    std::ofstream(songPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()),
               static_cast<std::streamsize>(song.size()));
    // The script compares status codes as plain numbers, 0 for success and 3 where the 9-byte song
    // is refused; the restype lines make ctypes read a float and a C string instead of its default
    // int.
    const std::string script = R"(
import ctypes, sys
lantern = ctypes.CDLL(sys.argv[1])
lantern.lantern_getLength.restype = ctypes.c_float
lantern.lantern_lastError.restype = ctypes.c_char_p
song = open(sys.argv[2], "rb").read()
assert lantern.lantern_openDevice(None, None) == 0, lantern.lantern_lastError()
assert lantern.lantern_loadSongBytes(song, len(song)) == 0, lantern.lantern_lastError()
assert lantern.lantern_play(1, ctypes.c_float(0.0)) == 0
assert abs(lantern.lantern_getLength() - 42050 / 44100) < 1e-6
assert lantern.lantern_loadSongBytes(song[:9], 9) == 3
assert b"byte" in lantern.lantern_lastError()
assert lantern.lantern_closeDevice() == 0
)";
    const int status = test::runCommand({"python3", "-c", script, LANTERN_LIBRARY, songPath},
                                        {{"LANTERN_AUDIO", "null"}}, 30000);
    // A failed assert makes Python exit with a nonzero status.
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace lantern
