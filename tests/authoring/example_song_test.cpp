#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "authoring/midi_file.h"
#include "authoring/output_file.h"
#include "authoring/song_compiler.h"
#include "song/sequencer.h"
#include "support/measure.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

std::string sourceDir() {
    const char* dir = std::getenv("LANTERN_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

// The example song of songs/example, built as `lantern build` builds it.
TEST(ExampleSong, BuildsPlaysItsFirstBassNoteAndDumpsBackToItself) {
    const CompiledSong song = compilePatchFile(sourceDir() + "/songs/example/example.json");
    EXPECT_EQ(song.channelCount, 3u);

    // Bar 1 is the bass alone on key 45, an octave below key 57's 440 Hz.
    const auto sequencer = Sequencer::load(song.bytes);
    std::vector<float> out(2 * 44100);
    sequencer->render(out.data(), 44100);
    const std::vector<float> left = test::channel(out, 0);
    const std::span<const float> held(left.data() + 4410, 16384);
    EXPECT_NEAR(test::cents(test::dominantFrequency(held, 150, 300), 220.0), 0.0, 5.0);

    const DecompiledSong dumped = decompileSong(song.bytes);
    const std::string scoreFile = test::tempPath("example_score.mid");
    const std::vector<uint8_t> midi = writeMidiFile(dumped.score);
    writeFileAtomically(scoreFile, midi);
    EXPECT_TRUE(compilePatch(dumped.patch, ".", scoreFile).bytes == song.bytes);
}

}  // namespace
}  // namespace lantern
