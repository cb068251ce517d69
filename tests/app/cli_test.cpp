#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace lantern {
namespace {

using test::ProgramRun;

ProgramRun lantern(const std::vector<std::string>& args) {
    return test::runProgram(LANTERN_PROGRAM, args);
}

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "lantern_cli_" + name;
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Exit status 1 and a single line on stderr that contains `says`.
void expectOneLineFailure(const ProgramRun& run, const std::string& says, const std::string& what) {
    EXPECT_EQ(run.signal, 0) << what;
    EXPECT_EQ(run.exitStatus, 1) << what << ": " << run.err;
    ASSERT_EQ(run.errLines().size(), 1u) << what << ": " << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << what << ": " << run.err;
}

TEST(Cli, UsageErrorsExitWithStatus2) {
    const std::string song = writeFile("usage.song", {'M', 'I', 'D', 'I'});
    const std::vector<std::vector<std::string>> cases = {
        {"render", song},
        {"render", song, "-o", tempPath("x.mp3")},
        {"render", song, "-o", tempPath("x.wav"), "--seconds", "2", "--until-end"},
        {"render", song, "-o", tempPath("x.wav"), "--loop"},
        {"render", song, "-o", tempPath("x.flac"), "--format", "float"},
        {"render", song, "-o", tempPath("x.wav"), "--format", "mp3"},
        {"render", song, "-o", tempPath("x.wav"), "--tempo", "0"},
        {"events", song, "--no-such-option"},
        {"no-such-command"},
    };
    for (const auto& args : cases) {
        const ProgramRun run = lantern(args);
        EXPECT_EQ(run.exitStatus, 2) << args[0] << " " << args.back() << ": " << run.err;
    }
}

TEST(Cli, HelpSucceeds) {
    for (const char* command : {"render", "events", "info"}) {
        const ProgramRun run = lantern({command, "--help"});
        EXPECT_EQ(run.exitStatus, 0) << command;
        EXPECT_NE(run.out.find("SONG"), std::string::npos) << command;
    }
}

TEST(Cli, SongsThatCannotBeOpenedFailWithOneLine) {
    const std::string truncated = writeFile("truncated.song", {'M', 'I', 'D', 'I', 1, 0});
    const std::string notASong = writeFile("text.song", std::vector<uint8_t>(40, 'x'));
    for (const char* command : {"render", "events", "info"}) {
        const std::vector<std::string> extra =
            command == std::string("render")
                ? std::vector<std::string>{"-o", tempPath("out.wav"), "--seconds", "1"}
                : std::vector<std::string>{};
        auto run = [&](const std::string& song) {
            std::vector<std::string> args{command, song};
            args.insert(args.end(), extra.begin(), extra.end());
            return lantern(args);
        };
        expectOneLineFailure(run(truncated), "truncated.song', byte 6:", command);
        expectOneLineFailure(run(notASong), "byte 0:", command);
        expectOneLineFailure(run(tempPath("missing.song")), "No such file", command);
        expectOneLineFailure(run("-"), "built-in song", command);
        expectOneLineFailure(run(tempPath("patch.json")), "patch", command);
    }
}

}  // namespace
}  // namespace lantern
