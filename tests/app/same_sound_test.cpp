#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli_support.h"

namespace lantern {
namespace {

using test::lantern;
using test::ProgramRun;
using test::tempPath;

// The engine's speed work may reorder arithmetic (vector lanes, block-wise filters) but must not
// be heard: every sample stays within this of the engine before it, -80 dBFS.
constexpr double TOLERANCE = 1e-4;
constexpr double RATE = 44100.0;

// tests/app/sound_reference.txt holds renders of the engine at commit 13bb3e4, the last before
// the speed work, written by `scripts/sound-reference write` with a program built from it: for
// each passage the arguments of `lantern render`, the length, a hash of every sample and spot
// samples spread over the passage.
struct Spot {
    int64_t frame;
    float left, right;
};

struct Passage {
    std::string name;
    std::vector<std::string> renderArgs;  // the song first
    int64_t frames = 0;
    uint64_t hash = 0;
    std::vector<Spot> spots;
};

std::string sourceDir() {
    const char* dir = std::getenv("LANTERN_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::vector<Passage> readReference() {
    std::ifstream in(sourceDir() + "/tests/app/sound_reference.txt");
    std::vector<Passage> passages;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "passage") {
            passages.emplace_back();
            std::getline(words >> std::ws, passages.back().name);
        } else if (word == "render") {
            for (std::string arg; words >> arg;)
                passages.back().renderArgs.push_back(arg);
        } else if (word == "frames") {
            words >> passages.back().frames;
        } else if (word == "hash") {
            words >> std::hex >> passages.back().hash;
        } else if (word != "end") {
            Spot spot{std::stoll(word), 0.0f, 0.0f};
            words >> spot.left >> spot.right;
            passages.back().spots.push_back(spot);
        }
    }
    return passages;
}

// FNV-1a over the samples' bytes, as the reference script hashes the WAV file's data.
uint64_t hashSamples(const std::vector<float>& samples) {
    uint64_t value = 0xCBF29CE484222325ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    for (size_t i = 0; i < samples.size() * sizeof(float); ++i)
        value = (value ^ bytes[i]) * 0x100000001B3ull;
    return value;
}

std::vector<float> renderPassage(const Passage& passage) {
    const std::string wav = tempPath("same_sound.wav");
    std::vector<std::string> args = {"render"};
    const std::string& song = passage.renderArgs.front();
    args.push_back(song == "-" ? song : sourceDir() + "/" + song);
    args.insert(args.end(), {"-o", wav});
    args.insert(args.end(), passage.renderArgs.begin() + 1, passage.renderArgs.end());
    const ProgramRun run = lantern(args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;

    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << wav << ": " << sf_strerror(nullptr);
        return {};
    }
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST(SameSound, RendersStayWithinATenThousandthOfTheEngineBeforeTheSpeedWork) {
    const std::vector<Passage> passages = readReference();
    ASSERT_EQ(passages.size(), 3u) << "tests/app/sound_reference.txt is missing or incomplete";
    for (const Passage& passage : passages) {
        SCOPED_TRACE(passage.name);
        const std::vector<float> samples = renderPassage(passage);
        ASSERT_EQ(static_cast<int64_t>(samples.size()), 2 * passage.frames);
        if (hashSamples(samples) == passage.hash) continue;  // bit for bit the same

        double worst = 0.0;
        const Spot* worstSpot = nullptr;
        for (const Spot& spot : passage.spots) {
            const auto frame = static_cast<size_t>(spot.frame);
            const double difference = std::max(std::fabs(samples[2 * frame] - spot.left),
                                               std::fabs(samples[2 * frame + 1] - spot.right));
            if (difference >= worst) {
                worst = difference;
                worstSpot = &spot;
            }
        }
        ASSERT_NE(worstSpot, nullptr);
        EXPECT_LT(worst, TOLERANCE)
            << "largest difference " << worst << " at " << worstSpot->frame / RATE << " s of `"
            << passage.renderArgs.front() << "`";
    }
}

}  // namespace
}  // namespace lantern
