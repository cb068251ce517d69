#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace lantern::app {

// What the program's first word means when it is not an option.
struct FirstWord {
    enum Kind { COMMAND, SONG, UNKNOWN } kind = COMMAND;
    std::string suggestion;  // for UNKNOWN: the nearest command, or "" when none is close
};

// A command name, a song to play (a file that exists, or a name that ends like a song or a MIDI
// file), or a word the user probably mistyped.
FirstWord classifyFirstWord(const CLI::App& app, const std::string& word);

// The arguments as CLI11 takes them (without the program's name, last first). `lantern SONG`
// becomes `lantern play SONG`. Throws CLI::ParseError for a word that is neither a command nor
// a song, naming the nearest command.
std::vector<std::string> argumentsToParse(const CLI::App& app, int argc, char** argv);

}  // namespace lantern::app
