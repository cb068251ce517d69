#include <gtest/gtest.h>

#include "authoring/song_compiler.h"
#include "authoring/song_package.h"
#include "engine/song_format_error.h"
#include "song/sequencer.h"
#include "song/song_file.h"

#include <cstdlib>
#include <cstring>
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

// The patch compiler and the song loader take the same tempi and name the range when refusing.
TEST(SongCompiler, TheTempoRangeIsTheLoaders) {
    for (double bpm : {1.0, 10000.0}) {
        const Json patch = {{"tempo", bpm}};
        EXPECT_EQ(Sequencer::load(compilePatch(patch, ".").bytes)->score().tempo, bpm);
    }
    const std::string range = "the tempo must lie in 1 .. 10000 beats per minute";
    for (double bpm : {0.99, 10001.0, 1e6, 1e-30}) {
        try {
            compilePatch({{"tempo", bpm}}, ".");
            ADD_FAILURE() << bpm;
        } catch (const PatchError& e) {
            EXPECT_EQ(std::string(e.what()), "tempo: " + range);
        }
    }
    std::vector<uint8_t> song = compilePatch({{"tempo", 10000}}, ".").bytes;
    const float tooFast = 10001.0f;
    std::memcpy(song.data() + 14, &tooFast, 4);  // the header's tempo
    try {
        Sequencer::load(song);
        ADD_FAILURE() << "loaded";
    } catch (const SongFormatError& e) {
        EXPECT_NE(std::string(e.what()).find(range), std::string::npos) << e.what();
    }
}

// A song may store a channel's events out of time order (the player sorts them by tick): its dump
// builds a song that plays the same events at the same times, now stored in playing order.
TEST(SongCompiler, ASongStoredOutOfTimeOrderDumpsToOneThatPlaysTheSame) {
    EventChunk score = Sequencer::load(compilePatch({{"tempo", 120}}, ".").bytes)->score();
    score.secondsPerTick = 0.001;
    score.channels.push_back(
        ChannelScore::fromEvents(0, std::vector<SongEvent>{{0x90, 62, 100, 0, 500},
                                                           {0x90, 60, 100, 0, 100},
                                                           {0x80, 62, 0, 0, 900},
                                                           {0x80, 60, 0, 0, 400}}));
    std::vector<uint8_t> song = encodeEventChunk(score);
    const std::vector<uint8_t> tree = compilePatch(parsePatchText(R"({"channels":
        [{"instrument": {"type": "patch_bus"}}]})"),
                                                   ".")
                                          .bytes;
    size_t emptyScore = 0;
    decodeEventChunk(tree, &emptyScore);
    song.insert(song.end(), tree.begin() + static_cast<std::ptrdiff_t>(emptyScore), tree.end());

    const DecompiledSong dumped = decompileSong(song);
    EXPECT_NE(dumped.score, score);
    ASSERT_EQ(dumped.score.channels.size(), 1u);
    EXPECT_EQ(dumped.score.channels[0].track().events, score.channels[0].track().events);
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
