#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/song_builder.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

struct ProgramResult {
    int status = -1;
    std::string out, err;
};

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
    EXPECT_TRUE(child.start(command, env, base + ".out", input, base + ".err"));
    ProgramResult run;
    run.status = child.wait(timeoutMs);
    run.out = slurp(base + ".out");
    run.err = slurp(base + ".err");
    return run;
}

std::string writeSong(const std::vector<uint8_t>& bytes) {
    const std::string path = test::tempPath("play.song");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(PlayCommand, WithoutArgumentsPlaysTheBuiltInSongUntilTheInputEnds) {
    const ProgramResult run = lantern({}, {{"LANTERN_AUDIO", "null"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "brittle lanterns by orv/wen\nPlaying... Press OK to quit\n");
    EXPECT_EQ(run.err, "");
}

TEST(PlayCommand, DeviceThatCannotStartIsReportedWithTheWayToRenderInstead) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"play", "-"}}) {
        const ProgramResult run = lantern(args, {{"LANTERN_AUDIO", "speakers"}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("unknown audio driver 'speakers'"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("lantern render"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(PlayCommand, SongPlayedOnceEndsByItself) {
    const std::string song = writeSong(test::SongBuilder().note(0, 0, 10000, 60, 90).build());
    // The input stays open: only the end of the song can end the program.
    const std::string fifo = test::tempPath("play_input");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int keepOpen = open(fifo.c_str(), O_RDWR);
    const ProgramResult run =
        lantern({"play", song, "--no-loop", "--audio", "null", "--tempo", "2"}, {}, fifo, 15000);
    close(keepOpen);
    unlink(fifo.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(PlayCommand, UnusableSongsAndArgumentsAreRefused) {
    std::vector<uint8_t> damaged = test::SongBuilder().note(0, 0, 100, 60, 90).build();
    damaged.resize(damaged.size() - 2);
    const ProgramResult bad = lantern({"play", writeSong(damaged), "--audio", "null"}, {});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("byte"), std::string::npos) << bad.err;

    struct Case {
        std::vector<std::string> args;
    } usage[] = {{{"play"}},
                 {{"play", "-", "--tempo", "0"}},
                 {{"play", "-", "--start", "-1"}},
                 {{"play", "-", "--audio", "alsa"}}};
    for (const Case& c : usage)
        EXPECT_EQ(lantern(c.args, {}).status, 2) << c.args.back();
}

}  // namespace
}  // namespace lantern
