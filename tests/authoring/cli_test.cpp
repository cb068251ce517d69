/*
 * Runs the lantern program's authoring commands, such as build, dump, render, events, info and
 * pack, on patches and MIDI scores written into a fresh temporary folder per test. Most steps go
 * through succeed(), which expects exit status 0, and their outputs are compared as JSON event
 * lists, WAV sample bytes or whole files. The error test runs build on a sequence of bad patches
 * and expects one line on stderr, status 1 and no output file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "midi_fixtures.h"
#include "patch_fixtures.h"
#include "support/program_run.h"

namespace lantern {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, so that tests can run side by side.
class AuthoringCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "lantern_authoring_XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, so the string already holds the created
        // folder's name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The samples of a WAV file (the header carries a time stamp).
    static std::string samplesOf(const std::string& file) {
        const std::string bytes = read(file);
        const size_t data = bytes.find("data");
        // Skips the four-byte "data" tag and its four-byte length field; an empty string is
        // returned when no data chunk is found.
        return data == std::string::npos ? std::string() : bytes.substr(data + 8);
    }

    static test::ProgramRun lantern(const std::vector<std::string>& args) {
        return test::runProgram(LANTERN_PROGRAM, args);
    }
    // Runs lantern and expects it to succeed.
    static test::ProgramRun succeed(const std::vector<std::string>& args) {
        test::ProgramRun run = lantern(args);
        // A failure is reported but the run is still returned, so the caller's checks can run too.
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return run;
    }

    fs::path folder_;
};

// A one-instrument patch for every MIDI channel the fixtures use.
constexpr const char* SMALL_PATCH = R"({
  "channels": [{"index": 0, "instrument": {"type": "subtractive"}},
               {"index": 1, "instrument": {"type": "patch_bus"}},
               {"index": 2, "instrument": {"type": "subtractive"}}]
})";

struct TimedMessage {
    double time;
    int status, data1, data2;
};

void expectEvents(const std::string& json, const std::vector<TimedMessage>& expected) {
    const auto events = nlohmann::json::parse(json);
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& e = events[i];
        // Times are compared within 0.1 ms; status and both data bytes must match exactly.
        EXPECT_NEAR(e["time"].get<double>(), expected[i].time, 0.0001) << i;
        EXPECT_EQ(e["status"], expected[i].status) << i;
        EXPECT_EQ(e["data1"], expected[i].data1) << i;
        EXPECT_EQ(e["data2"], expected[i].data2) << i;
    }
}

TEST_F(AuthoringCli, ImportedScoresPlayAtTheTimesOfTheirFiles) {
    const std::string patch = write("patch.json", SMALL_PATCH);

    // 480 ticks per beat at 100 bpm: a tick is 1.25 ms.
    const std::string formatZero = write("format0.mid", test::formatZeroFixture());
    succeed({"build", patch, "--score", formatZero, "-o", path("format0.song")});
    // At 1.25 ms per tick, 0.3 s is 240 ticks, half a beat; the events are expected in time order.
    expectEvents(succeed({"events", path("format0.song"), "--json"}).out, {{0.0, 0x90, 60, 100},
                                                                           {0.0, 0xC0, 5, 0},
                                                                           {0.0, 0xB0, 7, 90},
                                                                           {0.3, 0x90, 64, 90},
                                                                           {0.6, 0x80, 60, 0},
                                                                           {0.6, 0x90, 64, 0},
                                                                           {0.6, 0xE0, 0, 64},
                                                                           {0.6, 0xB0, 1, 0},
                                                                           {0.6, 0xB0, 74, 127},
                                                                           {0.9, 0xD0, 50, 0},
                                                                           {1.2, 0xA1, 60, 33}});

    const std::string tempo = write("tempo.mid", test::tempoChangeFixture());
    const test::ProgramRun built =
        succeed({"build", patch, "--score", tempo, "-o", path("tempo.song")});
    // Build reports on stdout that the score's tempo changes were applied.
    EXPECT_NE(built.out.find("tempo changes"), std::string::npos) << built.out;
    const auto& t = test::tempoChangeFixtureTimes();
    expectEvents(succeed({"events", path("tempo.song"), "--json"}).out, {{t[0], 0x92, 60, 100},
                                                                         {t[1], 0x82, 60, 0},
                                                                         {t[2], 0x92, 62, 100},
                                                                         {t[3], 0x92, 62, 0},
                                                                         {t[4], 0x92, 64, 90},
                                                                         {t[5], 0xE2, 0, 80},
                                                                         {t[6], 0xB2, 1, 127}});
}

TEST_F(AuthoringCli, DumpThenBuildGivesTheSameSong) {
    write("full.json", std::string(test::FULL_PATCH));
    const std::string score = write("score.mid", test::tempoChangeFixture());
    succeed({"build", path("full.json"), "--score", score, "-o", path("original.song")});

    fs::create_directory(path("dumped"));
    // Dump writes the score beside the patch, and the patch names it by a path relative to its own
    // folder.
    succeed({"dump", path("original.song"), "-o", path("dumped/patch.json")});
    EXPECT_TRUE(fs::exists(path("dumped/patch.mid")));
    EXPECT_EQ(nlohmann::json::parse(read(path("dumped/patch.json")))["score"], "patch.mid");
    succeed({"build", path("dumped/patch.json"), "-o", path("rebuilt.song")});
    // Rebuilding from the dump must give a byte-identical song.
    EXPECT_TRUE(read(path("rebuilt.song")) == read(path("original.song")));

    // The dump of the rebuilt song is the same text, and without -o it is printed.
    succeed({"dump", path("rebuilt.song"), "-o", path("again.json"), "--score", path("again.mid")});
    EXPECT_TRUE(read(path("again.mid")) == read(path("dumped/patch.mid")));
    const std::string printed = succeed({"dump", path("rebuilt.song")}).out;
    // Only the channels are compared, because the printed dump and the one written with -o may
    // differ in their score field.
    EXPECT_EQ(nlohmann::json::parse(printed)["channels"],
              nlohmann::json::parse(read(path("again.json")))["channels"]);
}

TEST_F(AuthoringCli, PatchesAreSongsWhereverASongIsNamed) {
    // SMALL_PATCH + 1 drops its opening brace, so the patch's members follow the added score
    // member in one object.
    write("song.json", std::string(R"({"score": "notes.mid", )") + (SMALL_PATCH + 1));
    write("notes.mid", test::formatZeroFixture());
    succeed({"build", path("song.json"), "-o", path("song.song")});
    succeed({"render", path("song.json"), "-o", path("from-patch.wav"), "--seconds", "1"});
    succeed({"render", path("song.song"), "-o", path("from-song.wav"), "--seconds", "1"});
    // Rendering the patch and rendering the song built from it must give the same samples; headers
    // are excluded.
    EXPECT_TRUE(samplesOf(path("from-patch.wav")) == samplesOf(path("from-song.wav")));
    EXPECT_NE(succeed({"info", path("song.json")}).out.find("subtractive"), std::string::npos);
}

TEST_F(AuthoringCli, APackedProgramPlaysItsSongWhereverItIsMoved) {
    write("song.json", SMALL_PATCH);
    const std::string score = write("notes.mid", test::formatZeroFixture());
    succeed({"build", path("song.json"), "--score", score, "-o", path("song.song")});
    succeed({"render", path("song.song"), "-o", path("expected.wav"), "--seconds", "2"});

    fs::create_directory(path("first"));
    fs::create_directory(path("second"));
    succeed({"pack", path("song.song"), "-o", path("first/program")});
    // Moving the program proves it finds its packed song without depending on the folder it was
    // packed in.
    fs::rename(path("first/program"), path("second/program"));
    const std::string program = path("second/program");
    const test::ProgramRun render =
        test::runProgram(program, {"render", "-o", path("packed.wav"), "--seconds", "2"});
    ASSERT_EQ(render.exitStatus, 0) << render.err;
    const std::string packed = samplesOf(path("packed.wav"));
    // Two seconds of 44100 stereo float frames.
    EXPECT_EQ(packed.size(), 2 * 44100 * 2 * sizeof(float));
    EXPECT_TRUE(packed == samplesOf(path("expected.wav")));
    const test::ProgramRun events = test::runProgram(program, {"events", "-", "--json"});
    EXPECT_EQ(events.out, succeed({"events", path("song.song"), "--json"}).out);

    // Packing again from a packed program replaces its song instead of adding one.
    const test::ProgramRun repack =
        test::runProgram(program, {"pack", path("song.json"), "-o", path("repacked")});
    ASSERT_EQ(repack.exitStatus, 0) << repack.err;
    succeed({"build", path("song.json"), "-o", path("patch-only.song")});
    // The repacked program is the plain program plus one song and 16 bytes, so the song packed
    // before was replaced rather than kept.
    EXPECT_EQ(fs::file_size(path("repacked")),
              fs::file_size(LANTERN_PROGRAM) + fs::file_size(path("patch-only.song")) + 16);
}

TEST_F(AuthoringCli, MistakesGiveOneLineAndWriteNothing) {
    write("notes.mid", test::formatZeroFixture());
    std::vector<uint8_t> damaged = test::formatZeroFixture();
    damaged[23] = 0x40;  // the first event's status byte becomes a data byte
    write("damaged.mid", damaged);
    struct Case {
        std::string patch;
        std::string message;
    };
    const Case cases[] = {
        {R"({"channels": [{"volume": 0.5,}]})", "bad.json: line 1, column 30: syntax error"},
        {R"({"channels": [{"instrument": {"type": "reverb", "romm_size": 1}}]})",
         "is not an instrument"},
        {R"({"channels": [{"effects": [{"type": "reverb", "romm_size": 1}]}]})",
         R"(unknown parameter of reverb "romm_size"; did you mean "room_size"?)"},
        {R"({"channels": [{"instrument": {"type": "subtractive",
             "routes": [{"source": "mod_weel", "target": "glide_time"}]}}]})",
         R"(did you mean "mod_wheel"?)"},
        {R"({"channels": [{"volume": 7}]})", "7 is outside the range 0 .. 4 of volume"},
        {R"({"score": "missing.mid"})", "cannot read the score file"},
        {R"({"score": "damaged.mid"})", "damaged.mid: byte 23: a data byte where"},
        {R"({"score": "."})", "/.': it is a folder"},
        {R"({"tempo": 1e400})", "bad.json: line 1, column 15: number overflow parsing '1e400'"},
        {R"({"tempo": 1e6})", "tempo: the tempo must lie in 1 .. 10000 beats per minute"},
        {R"({"tempo": 1e-30})", "tempo: the tempo must lie in 1 .. 10000 beats per minute"},
        {R"({"seconds_per_tick": 1e308})",
         "seconds_per_tick: the timing is too long for a song to store"},
        {R"({"channels": [{"index": 0, "volume": )" + std::string(100000, '[') +
             std::string(100000, ']') + "}]}",
         "nested more than 64 deep"},
    };
    // Each bad patch overwrites the same file, which is why every message refers to bad.json.
    for (const Case& c : cases) {
        write("bad.json", c.patch);
        const test::ProgramRun run = lantern({"build", path("bad.json"), "-o", path("out.song")});
        EXPECT_EQ(run.exitStatus, 1) << c.patch;
        // The error is exactly one line.
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A failed build must leave no output file behind.
        EXPECT_FALSE(fs::exists(path("out.song"))) << c.patch;
    }
    // A missing -o is a usage error, status 2, unlike the status 1 of bad input.
    EXPECT_EQ(lantern({"build", path("bad.json")}).exitStatus, 2);  // no -o: a usage error
}

TEST_F(AuthoringCli, AScoreThatBendsTheStandardIsBuiltWithAWarning) {
    std::vector<uint8_t> score = test::formatZeroFixture();
    score[11] = 2;  // the header announces two tracks; the file holds one
    write("notes.mid", score);
    write("patch.json", SMALL_PATCH);
    const test::ProgramRun run = succeed(
        {"build", path("patch.json"), "--score", path("notes.mid"), "-o", path("out.song")});
    // The build still succeeds, and the warning names the score file and both track counts.
    EXPECT_NE(run.err.find("warning: " + path("notes.mid") +
                           ": the header announces 2 tracks, but the file holds 1; all 1 are read"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace lantern
