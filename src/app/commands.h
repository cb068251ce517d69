#pragma once

#include <CLI/CLI.hpp>

namespace lantern::app {

// Each subcommand adds itself to the program's command line.
void addRenderCommand(CLI::App& app);
void addEventsCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);
void addPlayCommand(CLI::App& app);
void addBuildCommand(CLI::App& app);
void addDumpCommand(CLI::App& app);
void addPackCommand(CLI::App& app);
void addLiveCommand(CLI::App& app);

// Without a subcommand: plays the built-in song, looping, until OK.
void playBuiltinSong();

}  // namespace lantern::app
