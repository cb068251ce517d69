#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "song/sequencer.h"

namespace lantern::app {

// A song named on the command line, loaded and ready to render.
struct OpenedSong {
    std::string name;  // as the user should see it in messages
    std::unique_ptr<Sequencer> sequencer;
};

// Adds the optional SONG argument every song command takes.
CLI::Option* addSongArgument(CLI::App& command, std::string& song);

// Opens SONG: a .song file, or "-" for the built-in song. Throws CommandFailure with a message
// that names the file and, for a damaged song, the byte at fault.
OpenedSong openSong(const std::string& song);

// The whole file. Throws CommandFailure when it cannot be read.
std::vector<uint8_t> readWholeFile(const std::string& path);

}  // namespace lantern::app
