#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "engine/song_format_error.h"
#include "song/sequencer.h"

namespace lantern::app {

// A song named on the command line, as bytes, with what it is called.
struct SongFile {
    std::vector<uint8_t> bytes;
    std::string title;   // the patch's "title", else the file's name without its folder
    std::string artist;  // the patch's "artist", or ""
};

// A song named on the command line, loaded and ready to render.
struct OpenedSong {
    std::string name;  // as the user should see it in messages
    std::string title;
    std::string artist;
    std::unique_ptr<Sequencer> sequencer;
};

// Adds the optional SONG argument every song command takes.
CLI::Option* addSongArgument(CLI::App& command, std::string& song);

// Opens SONG: a .song file, a patch .json (compiled on the fly), or "-" for the song this
// program carries (the built-in one, or the one packed into it). Throws CommandFailure with a
// message that names the file and, for a damaged song, the byte at fault.
OpenedSong openSong(const std::string& song);
// The same for a song's bytes; `name` is how messages call it.
OpenedSong openSongBytes(const std::string& name, std::span<const uint8_t> bytes);

// SONG as openSong reads it. A standard MIDI file is compiled with the General MIDI set.
SongFile readSong(const std::string& song);
// Its bytes alone.
std::vector<uint8_t> songBytes(const std::string& song);

// The whole file. Throws CommandFailure when it cannot be read.
std::vector<uint8_t> readWholeFile(const std::string& path);

}  // namespace lantern::app
