#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace lantern::app {

// Documents generated from the command line's own definitions, so that they list exactly the
// commands and options the program takes. The build writes them for installation.

// The manual page lantern(1), in roff.
std::string manPage(const CLI::App& app);

// A bash completion script for the program: commands, then each command's options.
std::string bashCompletion(const CLI::App& app);

// Adds the hidden options --man-page and --bash-completion that print the two.
void addCommandDocOptions(CLI::App& app);

}  // namespace lantern::app
