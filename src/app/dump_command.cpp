#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/command_failure.h"
#include "app/commands.h"
#include "app/open_song.h"
#include "authoring/midi_file.h"
#include "authoring/output_file.h"
#include "authoring/reference_doc.h"
#include "authoring/song_compiler.h"
#include "engine/song_format_error.h"

namespace lantern::app {

namespace {

namespace fs = std::filesystem;

struct DumpOptions {
    std::string song;
    std::string output;
    std::string score;
    std::string reference;
};

// A byte view of the string, made without copying; it is valid only while the text lives and stays
// unchanged.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Rewrites the generated reference part of a patch-format document.
void updateReference(const std::string& path) {
    const std::vector<uint8_t> bytes = readWholeFile(path);
    try {
        // The whole document is passed through withPatchReference and written back to the same
        // path; a failure message names that path.
        const std::string updated = withPatchReference(std::string(bytes.begin(), bytes.end()));
        writeFileAtomically(path, bytesOf(updated));
    } catch (const std::runtime_error& e) {
        throw CommandFailure("'" + path + "': " + e.what());
    }
}

// Where the score goes: --score, else next to the patch file when the song has a score.
fs::path scorePath(const DumpOptions& options, const EventChunk& score) {
    // --score always wins. Without --score, a score file is chosen only when the patch goes to a
    // file and the song has channels, e.g. "-o song.json" gives "song.mid".
    if (!options.score.empty()) return options.score;
    if (options.output.empty() || score.channels.empty()) return {};
    return fs::path(options.output).replace_extension(".mid");
}

void dump(const DumpOptions& options) {
    // --reference ignores every other option and needs no song.
    if (!options.reference.empty()) {
        updateReference(options.reference);
        return;
    }
    const std::vector<uint8_t> song = songBytes(options.song);
    DecompiledSong decompiled;
    try {
        decompiled = decompileSong(song);
    } catch (const SongFormatError& e) {
        // A malformed song gets the message from describeSongError; a patch error gets the song's
        // path in front.
        throw CommandFailure(describeSongError(options.song, e));
    } catch (const PatchError& e) {
        throw CommandFailure("'" + options.song + "': " + e.what());
    }
    Json patch = decompiled.patch;
    const fs::path score = scorePath(options, decompiled.score);
    try {
        std::vector<uint8_t> midi;
        if (!score.empty()) {
            midi = writeMidiFile(decompiled.score);
            // The score reference is relative to where the patch ends up: output "out/a.json" with
            // score "out/a.mid" gives "a.mid". When the patch is printed, the path is relative to
            // the current directory.
            const fs::path folder = options.output.empty()
                                        ? fs::current_path()
                                        : fs::absolute(options.output).parent_path();
            patch = withScore(patch, fs::absolute(score).lexically_relative(folder).string());
        }
        // The text is formatted before any file is written, so if formatting throws, nothing is
        // left on disk.
        const std::string text = formatPatchText(patch);
        // The score is written first; if the patch write then fails, the score is removed and the
        // error is rethrown.
        if (!score.empty()) writeFileAtomically(score, midi);
        if (options.output.empty()) {
            std::fputs(text.c_str(), stdout);
        } else {
            try {
                writeFileAtomically(options.output, bytesOf(text));
            } catch (const std::runtime_error&) {
                // A score without its patch would be half a dump.
                if (!score.empty()) fs::remove(score);
                throw;
            }
        }
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
}

}  // namespace

void addDumpCommand(CLI::App& app) {
    auto options = std::make_shared<DumpOptions>();
    CLI::App* command = app.add_subcommand(
        "dump",
        "Write a song out as a patch (JSON, parameters by name in natural units) and its score\n"
        "(a standard MIDI file); 'lantern build' turns them back into the same song.");
    addSongArgument(*command, options->song);
    command->add_option("-o,--output", options->output,
                        "The patch file to write (the score goes next to it, as .mid); without "
                        "it the patch is printed");
    command->add_option("--score", options->score, "The MIDI file to write the score to");
    // For the project's own documentation: keeps docs/patch-format.md in step with the code.
    command->add_option("--reference", options->reference)->group("");
    command->callback([options] { dump(*options); });
}

}  // namespace lantern::app
