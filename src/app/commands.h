#pragma once

#include <CLI/CLI.hpp>

namespace lantern::app {

// Each subcommand adds itself to the program's command line.
void addRenderCommand(CLI::App& app);
void addEventsCommand(CLI::App& app);
void addInfoCommand(CLI::App& app);

}  // namespace lantern::app
