/*
 * Adds the "pack" subcommand. It reads the song's bytes and opens them once only as a check, reads
 * the program file, and writes the result of packSong over the two to --output. A runtime_error
 * from writing becomes a CommandFailure carrying the same message.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "app/command_failure.h"
#include "app/commands.h"
#include "app/open_song.h"
#include "authoring/output_file.h"
#include "authoring/song_package.h"

namespace lantern::app {

namespace {

struct PackOptions {
    std::string song;
    std::string output;
};

void pack(const PackOptions& options) {
    const std::vector<uint8_t> song = songBytes(options.song);
    // Opening the song checks it, so that the program never carries a song it cannot play.
    openSongBytes(options.song, song);
    const std::vector<uint8_t> program = readWholeFile(THIS_PROGRAM.string());
    try {
        writeFileAtomically(options.output, packSong(program, song), true);
    } catch (const std::runtime_error& e) {
        // This keeps the writer's message, which the command reports as a failure rather than as
        // an unexpected error.
        throw CommandFailure(e.what());
    }
    std::printf("packed '%s' into the program '%s'\n", options.song.c_str(),
                options.output.c_str());
}

}  // namespace

void addPackCommand(CLI::App& app) {
    // Shared so the fields CLI11 fills while parsing stay alive in the callback after this
    // function returns.
    auto options = std::make_shared<PackOptions>();
    CLI::App* command = app.add_subcommand(
        "pack",
        "Make a standalone program that carries the song: run without arguments it plays it,\n"
        "and it takes every command of lantern, using its own song where SONG is left out.");
    addSongArgument(*command, options->song);
    command->add_option("-o,--output", options->output, "The program to write")->required();
    command->callback([options] { pack(*options); });
}

}  // namespace lantern::app
