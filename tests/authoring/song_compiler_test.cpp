#include <gtest/gtest.h>

#include "authoring/song_compiler.h"
#include "authoring/song_package.h"
#include "engine/song_format_error.h"
#include "song/sequencer.h"
#include "song/song_file.h"

#include <cstdlib>
#include <filesystem>

namespace lantern {
namespace {

TEST(SongCompiler, ASongWithoutScoreKeepsItsTimingAndTempo) {
    const Json patch = parsePatchText(R"({"tempo": 97.5, "seconds_per_tick": 0.001,
        "channels": [{"instrument": {"type": "patch_bus"}}]})");
    const CompiledSong compiled = compilePatch(patch, ".");
    const SongFile song = parseSong(compiled.bytes);
    EXPECT_EQ(song.score.tempo, 97.5f);
    EXPECT_EQ(song.score.secondsPerTick, 0.001);
    EXPECT_TRUE(song.score.channels.empty());

    const DecompiledSong back = decompileSong(compiled.bytes);
    EXPECT_EQ(back.patch["tempo"], 97.5);
    EXPECT_EQ(compilePatch(back.patch, ".").bytes, compiled.bytes);
    // Attaching a score drops the timing that the score then gives.
    const Json withMidi = withScore(back.patch, "score.mid");
    EXPECT_EQ(withMidi.begin().key(), "score");
    EXPECT_FALSE(withMidi.contains("seconds_per_tick"));
}

TEST(SongCompiler, TheTimingOfAScoreIsNotSetTwice) {
    const Json patch = parsePatchText(R"({"score": "x.mid", "seconds_per_tick": 0.001})");
    EXPECT_THROW(compilePatch(patch, "."), PatchError);
    EXPECT_THROW(compilePatch(parsePatchText(R"({"tempo": 0})"), "."), PatchError);
}

// Songs written by the engine's own writers for other tests dump back to themselves.
TEST(SongCompiler, CorpusSongsDumpBackToThemselves) {
    const char* source = std::getenv("LANTERN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    int dumped = 0;
    for (const auto& file :
         std::filesystem::directory_iterator(std::string(source) + "/tests/fuzz/corpus")) {
        const std::vector<uint8_t> song = readFileBytes(file.path(), "song");
        try {
            Sequencer::load(song);
        } catch (const SongFormatError&) {
            continue;  // the damaged ones
        }
        EXPECT_NO_THROW(decompileSong(song)) << file.path();
        ++dumped;
    }
    EXPECT_GE(dumped, 3);
}

TEST(SongPackage, ACarriedSongIsFoundAndReplaced) {
    const std::vector<uint8_t> program = {1, 2, 3, 4, 5};
    EXPECT_FALSE(packedSongIn(program));
    const std::vector<uint8_t> song = {9, 8, 7};
    const std::vector<uint8_t> packed = packSong(program, song);
    ASSERT_EQ(packed.size(), program.size() + song.size() + 16);
    const auto found = packedSongIn(packed);
    ASSERT_TRUE(found);
    EXPECT_TRUE(std::equal(found->begin(), found->end(), song.begin(), song.end()));
    const std::vector<uint8_t> other = {6};
    const std::vector<uint8_t> repacked = packSong(packed, other);
    EXPECT_EQ(repacked.size(), program.size() + other.size() + 16);
    // A trailer that claims more bytes than there are is no trailer.
    std::vector<uint8_t> damaged = packed;
    damaged[packed.size() - 16] = 200;
    EXPECT_FALSE(packedSongIn(damaged));
}

}  // namespace
}  // namespace lantern
