#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "song/sequencer.h"

namespace lantern {
namespace {

// The engine's sound is pinned bit for bit: the built-in song and the example song render to
// the samples the engine rendered at commit 13bb3e4 ("Comment wording in the patch builder"),
// before its core was reworked. A hash covers every sample of the first 20 s; a few samples
// are kept as numbers so that a failure shows whether the sound moved a little or a lot.

constexpr int RATE = 44100;
constexpr int SECONDS = 20;
constexpr int CHUNK = 1024;  // the device's block; the sequencer cuts it into 128-frame blocks

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> renderSeconds(const std::vector<uint8_t>& song) {
    std::unique_ptr<Sequencer> sequencer = Sequencer::load(song);
    std::vector<float> samples(static_cast<size_t>(2 * RATE * SECONDS));
    for (size_t at = 0; at < samples.size(); at += 2 * CHUNK)
        sequencer->render(samples.data() + at,
                          static_cast<int>(std::min<size_t>(CHUNK, (samples.size() - at) / 2)));
    return samples;
}

// FNV-1a over the bit patterns of the samples.
uint64_t hashOf(const std::vector<float>& samples) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (float x : samples) {
        uint32_t bits = std::bit_cast<uint32_t>(x);
        for (int i = 0; i < 4; ++i, bits >>= 8) {
            hash ^= bits & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

struct SpotSample {
    size_t index;  // into the interleaved samples
    uint32_t bits;
};

struct Reference {
    const char* name;
    std::vector<uint8_t> (*song)();
    uint64_t hash;
    std::vector<SpotSample> spots;
};

std::vector<uint8_t> builtinSong() {
    return readBytes(std::filesystem::path(LANTERN_PROGRAM).parent_path() /
                     "brittle-lanterns.song");
}

std::vector<uint8_t> exampleSong() {
    const std::string song = test::tempPath("reference_example.song");
    const std::string sources = std::string(std::getenv("LANTERN_SOURCE_DIR")) + "/songs/example";
    const test::ProgramRun run = test::lantern(
        {"build", sources + "/example.json", "--score", sources + "/example.mid", "-o", song});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<uint8_t> bytes = readBytes(song);
    std::filesystem::remove(song);
    return bytes;
}

TEST(RenderReference, SongsRenderAsBeforeTheCoreRework) {
    const std::vector<Reference> references = {
        {"brittle lanterns",
         builtinSong,
         0x673e0bff7e273867ull,
         {{44100, 0xbd008fba},      // -0.0313870683
          {441001, 0xbcb6cab3},     // -0.0223134514
          {882000, 0x3c74cc13},     // 0.0149412332
          {1323001, 0xbdd48806},    // -0.103775069
          {1763999, 0x3c672576}}},  // 0.0141080525
        {"example",
         exampleSong,
         0xa51f14d0e2d63cfbull,
         {{44100, 0x3de8ab03},      // 0.113607429
          {441001, 0xbeb936ed},     // -0.361747175
          {882000, 0xbe4fe3e6},     // -0.203017801
          {1323001, 0x32dcff8a},    // 2.57275765e-08
          {1763999, 0xac83d21b}}},  // -3.74657033e-12
    };
    for (const Reference& reference : references) {
        SCOPED_TRACE(reference.name);
        const std::vector<uint8_t> song = reference.song();
        ASSERT_FALSE(song.empty());
        const std::vector<float> samples = renderSeconds(song);
        for (const SpotSample& spot : reference.spots) {
            EXPECT_EQ(std::bit_cast<uint32_t>(samples[spot.index]), spot.bits)
                << "sample " << spot.index << " is " << samples[spot.index] << ", was "
                << std::bit_cast<float>(spot.bits);
        }
        EXPECT_EQ(hashOf(samples), reference.hash) << std::hex << hashOf(samples);
    }
}

}  // namespace
}  // namespace lantern
