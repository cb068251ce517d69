/*
 * Registers the `build` subcommand and runs it: the callback hands the parsed options to build,
 * which compiles either a standard MIDI file or a JSON patch (with an optional score path) into
 * song bytes, writes them to the output path and prints a one-line report followed by warnings.
 * Patch and runtime errors from compiling or writing are rethrown as CommandFailure. The options
 * live in a shared_ptr that the callback captures, because CLI11 fills the bound strings while
 * parsing, after addBuildCommand has returned.
 */
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/command_failure.h"
#include "app/commands.h"
#include "app/general_midi_set.h"
#include "authoring/output_file.h"
#include "authoring/song_compiler.h"

namespace lantern::app {

namespace {

struct BuildOptions {
    std::string patch;
    std::string score;
    std::string output;
};

// Joins the count with the matching word: plural(1, "byte", "bytes") gives "1 byte", while
// plural(0, ...) and plural(2, ...) use the plural.
std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void build(const BuildOptions& options) {
    CompiledSong song;
    try {
        // An empty --score passes nullopt, so the patch compiler falls back to the score the patch
        // itself names.
        song = isMidiFile(options.patch)
                   ? compileMidiFile(options.patch)
                   : compilePatchFile(options.patch,
                                      options.score.empty()
                                          ? std::nullopt
                                          : std::optional<std::filesystem::path>(options.score));
        // The write is reached only after compiling succeeded, so a failed compile writes nothing.
        writeFileAtomically(options.output, song.bytes);
    } catch (const PatchError& e) {
        // Both catches keep the message and turn it into a CommandFailure, which the program
        // prints as one line before exiting with status 1.
        throw CommandFailure(e.what());
    } catch (const std::runtime_error& e) {
        throw CommandFailure(e.what());
    }
    std::string report =
        "built '" + options.output + "' (" + plural(song.bytes.size(), "byte", "bytes") + ")";
    // Score details appear only when the song came with a score file, e.g. ": 120 events on 2 MIDI
    // channels from 'x.mid'".
    if (!song.scoreFile.empty()) {
        report += ": " + plural(song.eventCount, "event", "events") + " on " +
                  plural(song.channelCount, "MIDI channel", "MIDI channels") + " from '" +
                  song.scoreFile + "'";
        if (song.convertedTempoMap) report += ", tempo changes turned into sample-exact times";
        // The two skipped counts are reported together, and only when at least one of them is
        // nonzero.
        if (song.skippedMetaEvents + song.skippedSystemExclusive > 0) {
            report += "; skipped " + plural(song.skippedMetaEvents, "meta event", "meta events") +
                      " and " +
                      plural(song.skippedSystemExclusive, "system-exclusive message",
                             "system-exclusive messages");
        }
    }
    std::printf("%s\n", report.c_str());
    for (const std::string& warning : song.warnings)
        std::fprintf(stderr, "lantern: warning: %s\n", warning.c_str());
    // Channel numbers are joined with ", " and the sentence agrees in number: a lone channel 10
    // reads "MIDI channel 10 ... plays it ...: its notes are silent".
    if (!song.silentChannels.empty()) {
        std::string channels;
        for (const int channel : song.silentChannels)
            channels += (channels.empty() ? "" : ", ") + std::to_string(channel);
        std::fprintf(stderr,
                     "lantern: warning: the score has notes on MIDI %s %s, but no channel of "
                     "the patch plays %s with an instrument: %s silent\n",
                     song.silentChannels.size() == 1 ? "channel" : "channels", channels.c_str(),
                     song.silentChannels.size() == 1 ? "it" : "them",
                     song.silentChannels.size() == 1 ? "its notes are" : "their notes are");
    }
}

}  // namespace

void addBuildCommand(CLI::App& app) {
    auto options = std::make_shared<BuildOptions>();
    CLI::App* command = app.add_subcommand(
        "build",
        "Compile a patch (instruments, effects and mixer settings as JSON) and its score (a\n"
        "standard MIDI file) into a song.");
    command
        ->add_option("PATCH", options->patch,
                     "The patch: a .json file, or a standard MIDI file to play with the General "
                     "MIDI set")
        ->required();
    addSetOption(*command);
    command->add_option("--score", options->score,
                        "The score: a standard MIDI file (format 0 or 1); by default the one the "
                        "patch names");
    command->add_option("-o,--output", options->output, "The song file to write")->required();
    command->callback([options] { build(*options); });
}

}  // namespace lantern::app
