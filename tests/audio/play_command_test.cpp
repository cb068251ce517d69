/*
 * Runs the built lantern program as a child process and checks its exit status, standard output
 * and standard error for the play command. The program is found through LANTERN_PROGRAM; stdout
 * and stderr go to temporary files that are read back once the child has ended, or while it runs
 * in the signal test. Audio is chosen through LANTERN_AUDIO or --audio, and DISPLAY is emptied so
 * that no window can take over the way playback ends. Song files are written from SongBuilder
 * bytes before each run.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

// Outcome of one run; status stays -1 unless the child's wait sets it.
struct ProgramResult {
    int status = -1;
    std::string out, err;
};

// Reads the whole file into a string; the signal test polls with it while the child is still
// writing.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the lantern program with `input` as its standard input and the environment given.
ProgramResult lantern(const std::vector<std::string>& args,
                      const test::ChildProcess::Environment& env,
                      const std::string& input = "/dev/null", int timeoutMs = 20000) {
    const std::string base = test::tempPath("play");
    std::vector<std::string> command = {LANTERN_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    test::ChildProcess child;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing function
    // and can only be used in functions returning void.
    EXPECT_TRUE(child.start(command, env, base + ".out", input, base + ".err"));
    ProgramResult run;
    // The wait is bounded by timeoutMs (20 s by default), and its result becomes the reported
    // status.
    run.status = child.wait(timeoutMs);
    run.out = slurp(base + ".out");
    run.err = slurp(base + ".err");
    return run;
}

// The temporary ofstream is flushed and closed at the end of its full expression, so the file is
// complete before the path is handed to the program.
std::string writeSong(const std::vector<uint8_t>& bytes) {
    const std::string path = test::tempPath("play.song");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Without a terminal (nor a display) nothing ends playback but the song's end or a signal,
// which stops it cleanly with the shell's status for that signal.
TEST(PlayCommand, WithoutATerminalPlaysUntilASignal) {
    // One long note keeps the song playing well past the test's waits, so only the signal can end
    // it.
    const std::string song = writeSong(test::SongBuilder().note(0, 0, 10000, 60, 90).build());
    struct Case {
        std::vector<std::string> args;
        int signal;
        std::string out;
    } cases[] = {
        {{}, SIGTERM, "brittle lanterns by orv/wen\nPlaying... Press OK to quit\n"},
        {{"play"}, SIGINT, "brittle lanterns by orv/wen\nPlaying... Press OK to quit\n"},
        {{song},
         SIGTERM,
         std::filesystem::path(song).filename().string() + "\nPlaying... Press OK to quit\n"},
    };
    for (const Case& c : cases) {
        const std::string base = test::tempPath("signal");
        std::vector<std::string> command = {LANTERN_PROGRAM};
        command.insert(command.end(), c.args.begin(), c.args.end());
        test::ChildProcess child;
        ASSERT_TRUE(child.start(command, {{"LANTERN_AUDIO", "null"}, {"DISPLAY", ""}},
                                base + ".out", "/dev/null", base + ".err"));
        // Playing has begun once the caption is out (a slow machine may take seconds to get
        // there); then long enough for the end of the input to have been seen, were it read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits until the whole expected caption is present, because a partial write would not
        // compare equal yet; after 20 s the loop gives up and the later checks report the failure.
        while (slurp(base + ".out") != c.out && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The extra 1.5 s gives the program time to see end-of-file on /dev/null, so a program
        // that quit on input would already have exited here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Still running proves that neither the closed input nor the lack of a display ended
        // playback.
        ASSERT_TRUE(child.running()) << slurp(base + ".err");
        kill(child.pid(), c.signal);
        // Shell convention of 128 plus the signal number, e.g. SIGTERM (15) gives 143 and SIGINT
        // (2) gives 130.
        EXPECT_EQ(child.wait(5000), 128 + c.signal) << slurp(base + ".err");
        EXPECT_EQ(slurp(base + ".out"), c.out);
        EXPECT_EQ(slurp(base + ".err"), "");
    }
}

// An unknown driver name in LANTERN_AUDIO must fail with status 1, in one stderr line that names
// the driver and points to the render command, both for the default invocation and for "play -".
TEST(PlayCommand, DeviceThatCannotStartIsReportedWithTheWayToRenderInstead) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"play", "-"}}) {
        const ProgramResult run = lantern(args, {{"LANTERN_AUDIO", "speakers"}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("unknown audio driver 'speakers'"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("lantern render"), std::string::npos) << run.err;
        // Exactly one newline means the report is a single line with nothing else printed.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(PlayCommand, SongPlayedOnceEndsByItself) {
    const std::string song = writeSong(test::SongBuilder().note(0, 0, 10000, 60, 90).build());
    // Without looping and at double tempo the note ends on its own, so the run must exit 0 within
    // the 15 s timeout.
    const ProgramResult run =
        lantern({"play", song, "--no-loop", "--audio", "null", "--tempo", "2", "--start", "0:00"},
                {{"DISPLAY", ""}}, "/dev/null", 15000);
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(PlayCommand, UnusableSongsAndArgumentsAreRefused) {
    std::vector<uint8_t> damaged = test::SongBuilder().note(0, 0, 100, 60, 90).build();
    // Cutting two bytes off a valid song leaves it truncated; loading must fail with status 1 and
    // an error that mentions a byte position.
    damaged.resize(damaged.size() - 2);
    const ProgramResult bad = lantern({"play", writeSong(damaged), "--audio", "null"}, {});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("byte"), std::string::npos) << bad.err;

    struct Case {
        std::vector<std::string> args;
        std::string says;
    } usage[] = {{{"play", "-", "--tempo", "0"}, "above 0, up to 100"},
                 {{"play", "-", "--tempo", "nan"}, "not a number"},
                 {{"play", "-", "--start", "-1"}, "not a time"},
                 {{"play", "-", "--start", "1:60"}, "minutes and seconds"},
                 {{"play", "-", "--audio", "alsa"}, "sdl, jack, null"},
                 {{"plya"}, "did you mean 'play'?"}};
    for (const Case& c : usage) {
        const ProgramResult run = lantern(c.args, {});
        // Bad arguments are usage errors with status 2, unlike the status 1 of unusable songs; the
        // last argument is printed to tell the cases apart.
        EXPECT_EQ(run.status, 2) << c.args.back();
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // A MIDI file plays with the General MIDI set; a damaged one is refused at its byte.
    const std::string midi = test::tempPath("score.mid");
    // Only the four header tag bytes are written, so reading stops at offset 4 where the header's
    // length field should begin.
    std::ofstream(midi) << "MThd";
    const ProgramResult score = lantern({midi}, {});
    EXPECT_EQ(score.status, 1);
    EXPECT_NE(score.err.find("byte 4"), std::string::npos) << score.err;
}

}  // namespace
}  // namespace lantern
