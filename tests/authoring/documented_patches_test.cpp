/*
 * Checks the patches printed in the project's Markdown documents against the compiler. patchesIn
 * collects each ```json block with the last heading line seen before it. The first test compiles
 * every block with its "score" removed. The second compiles only blocks under "### " headings,
 * using a one-note MIDI file from oneNoteScore, and requires audible output. Both tests skip,
 * rather than fail, a PatchError saying a unit type is not built into this program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "authoring/midi_file.h"
#include "authoring/song_compiler.h"
#include "song/sequencer.h"
#include "support/measure.h"
#include "support/temp_path.h"

namespace lantern {
namespace {

namespace fs = std::filesystem;

struct Example {
    std::string section;  // the heading above it
    std::string text;
};

// The ```json blocks of a document: complete patches (fragments are marked jsonc).
std::vector<Example> patchesIn(const std::string& document) {
    const char* source = std::getenv("LANTERN_SOURCE_DIR");
    // When LANTERN_SOURCE_DIR is unset the path is relative to the working directory. A file that
    // cannot be opened reads no lines and yields an empty list, which the first test reports.
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/" + document);
    std::vector<Example> examples;
    std::string line, section, block;
    bool inside = false;
    while (std::getline(in, line)) {
        // This runs before the block checks, so a line starting with # also replaces the section
        // while inside a block.
        if (line.rfind("#", 0) == 0) section = line;
        if (inside && line == "```") {
            examples.push_back({section, block});
            inside = false;
        } else if (inside) {
            block += line + "\n";
        } else if (line == "```json") {
            inside = true;
            block.clear();
        }
    }
    return examples;
}

// A score of one note: key 57 (440 Hz) on MIDI channel 0 for half a second.
std::string oneNoteScore() {
    EventChunk score;
    score.secondsPerTick = 1.0 / 44100;
    // Key 57 goes on at tick 0 and off at tick 22050. At 1/44100 seconds per tick that is 0.5 s.
    const SongEvent note[] = {{0x90, 57, 100, 0, 0}, {0x80, 57, 0, 0, 22050}};
    score.channels.push_back(ChannelScore::fromEvents(0, note));
    const std::vector<uint8_t> midi = writeMidiFile(score);
    // The score goes to a file because compilePatch takes the score as a path.
    const std::string path = test::tempPath("documented_note.mid");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(midi.data()),
               static_cast<std::streamsize>(midi.size()));
    return path;
}

bool usesUnbuiltType(const PatchError& e) {
    return std::string(e.what()).find("is not built into this program") != std::string::npos;
}

TEST(DocumentedPatches, EveryPatchInTheDocumentsBuilds) {
    for (const char* document : {"docs/patch-format.md", "docs/cli.md"}) {
        const std::vector<Example> examples = patchesIn(document);
        EXPECT_FALSE(examples.empty()) << document;
        for (const Example& example : examples) {
            Json patch = parsePatchText(example.text);
            // With the "score" entry gone, the check covers only the patch itself.
            patch.erase("score");
            try {
                compilePatch(patch, ".");
            } catch (const PatchError& e) {
                if (!usesUnbuiltType(e))
                    ADD_FAILURE() << document << ", " << example.section << ": " << e.what();
            }
        }
    }
}

TEST(DocumentedPatches, WorkedExamplesMakeTheirSound) {
    const std::string score = oneNoteScore();
    int played = 0;
    for (const Example& example : patchesIn("docs/patch-format.md")) {
        // Headings of one or two #s fail this prefix test, so only level-three sections are
        // rendered.
        if (example.section.rfind("### ", 0) != 0) continue;
        CompiledSong song;
        try {
            song = compilePatch(parsePatchText(example.text), ".", score);
        } catch (const PatchError& e) {
            if (usesUnbuiltType(e)) continue;
            // Any other PatchError propagates and fails the test.
            throw;
        }
        const auto sequencer = Sequencer::load(song.bytes);
        // Stereo output interleaves two floats per frame: 22050 frames are the half second the
        // note is held.
        std::vector<float> out(2 * 22050);
        sequencer->render(out.data(), 22050);
        const std::vector<float> left = test::channel(out, 0);
        EXPECT_GT(test::rms(left), 0.01) << example.section;
        ++played;
    }
    // At least two examples must really render, so skipping every unbuilt type cannot pass
    // unnoticed.
    EXPECT_GE(played, 2);
}

}  // namespace
}  // namespace lantern
