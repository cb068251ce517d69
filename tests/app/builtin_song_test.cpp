#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli_support.h"
#include "support/loudness.h"
#include "support/measure.h"

namespace lantern {
namespace {

using test::lantern;
using test::ProgramRun;
using test::readStereo;
using test::tempPath;

constexpr double RATE = 44100.0;

// The song as the build compiled it from songs/brittle-lanterns/, next to the program it was
// linked into.
std::string compiledSongPath() {
    return (std::filesystem::path(LANTERN_PROGRAM).parent_path() / "brittle-lanterns.song")
        .string();
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A stereo 1 kHz sine made of pieces, each `seconds` long with its samples peaking at `dbfs`.
std::vector<float> sinePieces(const std::vector<std::pair<double, double>>& pieces) {
    std::vector<float> out;
    size_t frame = 0;
    for (const auto& [seconds, dbfs] : pieces) {
        const double amplitude = std::pow(10.0, dbfs / 20.0);
        for (size_t end = frame + static_cast<size_t>(seconds * RATE); frame < end; ++frame) {
            const auto x = static_cast<float>(
                amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * frame / RATE));
            out.insert(out.end(), {x, x});
        }
    }
    return out;
}

// The meter that the song's loudness is measured with, checked on the reference signals of EBU
// Tech 3341 (minimum requirements for loudness meters): -23 LUFS within 0.1 LU, whatever the
// quieter parts that the two gates must leave out.
TEST(LoudnessMeter, ReadsTheStandardsReferenceSignals) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> pieces;
        double expected;
    };
    const Case cases[] = {
        {"-23 dBFS for 20 s", {{20, -23}}, -23.0},
        {"-33 dBFS for 20 s", {{20, -33}}, -33.0},
        {"relative gate", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"absolute gate", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(test::integratedLoudness(sinePieces(c.pieces)), c.expected, 0.1) << c.name;
    EXPECT_EQ(test::integratedLoudness(std::vector<float>(2 * 44100, 0.0f)), -400.0);
}

// The longest stretch of digital silence (every sample of both sides below what 16 bits can
// tell from zero) that ends before the last frame; the silence that closes the song does not
// count.
double longestInnerSilence(const std::vector<float>& stereo) {
    size_t longest = 0, run = 0;
    for (size_t f = 0; f < stereo.size() / 2; ++f) {
        if (std::fabs(stereo[2 * f]) < 0x1p-16f && std::fabs(stereo[2 * f + 1]) < 0x1p-16f) {
            ++run;
        } else {
            longest = std::max(longest, run);
            run = 0;
        }
    }
    return static_cast<double>(longest) / RATE;
}

TEST(BuiltinSong, RendersAtBroadcastLoudnessWithHeadroomAndNoGaps) {
    const std::string wav = tempPath("builtin.wav");
    const ProgramRun run = lantern({"render", "-o", wav});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<float> song = readStereo(wav);
    std::filesystem::remove(wav);
    ASSERT_GT(song.size(), 2 * 90 * 44100u);

    for (float x : song)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_LE(test::toDb(test::peak(song)), -1.0);
    EXPECT_NEAR(test::integratedLoudness(song), -16.0, 2.0);
    for (int side = 0; side < 2; ++side) {
        const std::vector<float> channel = test::channel(song, side);
        double sum = 0.0;
        for (float x : channel)
            sum += x;
        EXPECT_LE(std::fabs(sum / static_cast<double>(channel.size())), 0.001) << "side " << side;
    }
    EXPECT_LE(longestInnerSilence(song), 2.0);

    // The score sounds in lantern's tuning, where key 57 is A 440: the bass's first note, a D2
    // alone below the intro's pad from bar 5 (9.6 s), is at 73.42 Hz.
    const std::vector<float> left = test::channel(song, 0);
    const std::span<const float> bassNote(left.data() + 441000, 79380);
    EXPECT_NEAR(test::cents(test::dominantFrequency(bassNote, 40, 200), 73.416), 0.0, 5.0);
}

TEST(BuiltinSong, IsANinetyToOneHundredEightySecondPieceForEveryInstrumentAndEffect) {
    const ProgramRun run = lantern({"info", "--json"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const nlohmann::json info = nlohmann::json::parse(run.out);
    EXPECT_GE(info["length_seconds"].get<double>(), 90.0);
    EXPECT_LE(info["length_seconds"].get<double>(), 180.0);

    std::set<std::string> types;
    for (const auto& [strip, units] : info["units"].items())
        for (const auto& unit : units)
            types.insert(unit.get<std::string>());
    for (const char* type : {"patch_bus", "subtractive", "wavetable", "dynamics", "equalizer",
                             "distortion", "delay", "reverb", "modulation"})
        EXPECT_TRUE(types.count(type)) << type;
}

TEST(BuiltinSong, FitsInThirtyTwoKilobytes) {
    const std::vector<uint8_t> song = readBytes(compiledSongPath());
    ASSERT_FALSE(song.empty()) << "no compiled song at " << compiledSongPath();
    EXPECT_LE(song.size(), 32u * 1024);
}

// What the program carries is the song compiled from the sources: dumping it and building the
// patch again gives those bytes back.
TEST(BuiltinSong, DumpsToAPatchThatBuildsBackToTheSameSong) {
    const std::string patch = tempPath("builtin_dump.json");
    const std::string rebuilt = tempPath("builtin_rebuilt.song");
    ProgramRun run = lantern({"dump", "-", "-o", patch});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    run = lantern({"build", patch, "-o", rebuilt});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const std::vector<uint8_t> compiled = readBytes(compiledSongPath());
    ASSERT_FALSE(compiled.empty()) << "no compiled song at " << compiledSongPath();
    EXPECT_TRUE(readBytes(rebuilt) == compiled);
    for (const std::string& file : {patch, tempPath("builtin_dump.mid"), rebuilt})
        std::filesystem::remove(file);
}

}  // namespace
}  // namespace lantern
