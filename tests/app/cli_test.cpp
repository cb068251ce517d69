/*
 * Runs lantern on bad arguments and on damaged songs, and checks how it fails. Usage errors must
 * exit with status 2. Songs that cannot be opened must exit with 1 and leave exactly one stderr
 * line, which names the file and usually the byte at fault. Damaged songs are cut or patched
 * copies of a song built with SongBuilder, and parseSong locates their unit tree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "song/song_file.h"
#include "support/program_run.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

using test::lantern;
using test::ProgramRun;
using test::tempPath;
using test::writeFile;

// Exit status 1 and a single line on stderr that contains `says`.
void expectOneLineFailure(const ProgramRun& run, const std::string& says, const std::string& what) {
    // A nonzero signal would mean a crash rather than an orderly exit.
    EXPECT_EQ(run.signal, 0) << what;
    EXPECT_EQ(run.exitStatus, 1) << what << ": " << run.err;
    ASSERT_EQ(run.errLines().size(), 1u) << what << ": " << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << what << ": " << run.err;
}

TEST(Cli, UsageErrorsExitWithStatus2) {
    // Each case pairs the song with a missing, unknown or conflicting option, or uses an unknown
    // command.
    const std::string song = writeFile("usage.song", {'M', 'I', 'D', 'I'});
    const std::vector<std::vector<std::string>> cases = {
        {"render", song},
        {"render", song, "-o", tempPath("x.aiff")},
        {"render", song, "-o", tempPath("x.opus"), "--format", "pcm24"},
        {"render", song, "-o", tempPath("x.ogg"), "--format", "pcm16"},
        {"render", song, "-o", tempPath("x.wav"), "--gain", "nan"},
        {"render", song, "-o", tempPath("x.wav"), "--seconds", "inf"},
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
    // The file ends after six bytes, so the error must point at byte 6.
    const std::string truncated = writeFile("truncated.song", {'M', 'I', 'D', 'I', 1, 0});
    // Forty 'x' bytes must be refused at the very first byte.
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
        // This .json path is never written, and the message must still mention "patch".
        expectOneLineFailure(run(tempPath("patch.json")), "patch", command);
    }
    // A score that never ends is refused once it passes any real score's size.
    const std::string endless = R"({"score": "/dev/zero"})";
    // The patch names /dev/zero as its score, which never ends, so only the 256 MB limit stops the
    // read.
    expectOneLineFailure(
        lantern({"info", writeFile("endless.json", {endless.begin(), endless.end()})}),
        "'/dev/zero': it is larger than 256 MB", "endless score");
}

// Every cut of a good song is refused in one line that names a byte within what is left.
TEST(Cli, TruncatedAndDamagedSongsNameTheByteAtFault) {
    const std::vector<uint8_t> good = test::SongBuilder().note(0, 0, 4410, 60, 100).build();
    // treeAt is where "SPAT" begins.
    const size_t treeAt = parseSong(good).unitTreeOffset;
    // The cuts cover an empty file, points inside the score's opening bytes, the score's end, a
    // cut inside "SPAT", and the start of the root's record at treeAt+8, just past "SPAT" and its
    // header word.
    std::vector<size_t> cuts = {0, 3, 4, 17, 18, treeAt - 1, treeAt, treeAt + 3, treeAt + 8};
    // From there to the end, the cuts step by about a thirteenth of the song.
    for (size_t cut = treeAt + 9; cut < good.size(); cut += good.size() / 13)
        cuts.push_back(cut);
    cuts.push_back(good.size() - 1);
    for (size_t cut : cuts) {
        const std::string path =
            writeFile("cut.song", std::vector<uint8_t>(good.begin(), good.begin() + cut));
        const ProgramRun run = lantern({"info", path});
        const std::string what = "cut at " + std::to_string(cut);
        expectOneLineFailure(run, "cut.song', byte ", what);
        const size_t at = run.err.find("byte ");
        ASSERT_NE(at, std::string::npos) << what;
        // The byte named must lie within the bytes actually left; stoul reads the digits after
        // "byte ".
        EXPECT_LE(std::stoul(run.err.substr(at + 5)), cut) << what << ": " << run.err;
    }

    std::vector<uint8_t> appended = good;
    appended.push_back(0);
    // A complete song plus one byte must fail at the old end offset.
    expectOneLineFailure(lantern({"info", writeFile("appended.song", appended)}),
                         "byte " + std::to_string(good.size()) + ": 1 byte follows", "appended");
    std::vector<uint8_t> wrongRoot = good;
    // Changes a byte inside the root's record so that it no longer describes a root mixer. The
    // error must name the record's start, treeAt+8.
    wrongRoot[treeAt + 11] = TYPE_CHANNEL;
    expectOneLineFailure(lantern({"info", writeFile("root.song", wrongRoot)}),
                         "byte " + std::to_string(treeAt + 8) + ":", "wrong root");
    // The undamaged song must open, so the failures above come from the damage alone.
    EXPECT_EQ(lantern({"info", writeFile("good.song", good)}).exitStatus, 0);
}

}  // namespace
}  // namespace lantern
