#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "authoring/song_compiler.h"

namespace lantern::app {

// Whether SONG names a standard MIDI file (.mid or .midi), which plays with a General MIDI set.
bool isMidiFile(const std::string& song);

// Adds --set SET.json to a command that takes a MIDI file as its song.
void addSetOption(CLI::App& command);

// Compiles a standard MIDI file with the set named by --set, or the one this program carries.
// Throws CommandFailure naming the file at fault.
CompiledSong compileMidiFile(const std::string& path);

}  // namespace lantern::app
