/*
 * Builds the lantern command line from each command's registration and parses it. Parsing either
 * runs the chosen subcommand through its callback or, when none is given, leads to the built-in
 * song playing. Each kind of failure maps to an exit status: 0 for help and version, 2 for other
 * parse errors, and 1 for command failures and unexpected exceptions. A StoppedBySignal returns
 * the status it carries.
 */
#include <cstdio>
#include <exception>

#include <lantern/lantern.h>
#include <CLI/CLI.hpp>

#include "app/command_docs.h"
#include "app/command_failure.h"
#include "app/command_line.h"
#include "app/commands.h"

int main(int argc, char** argv) {
    CLI::App app{
        "lantern plays songs that carry their own synthesizer: a score of MIDI events and the\n"
        "instruments and effects that play it, rendered live at 44.1 kHz.",
        "lantern"};
    app.footer(
        "Without a command, lantern plays its own song, \"brittle lanterns by orv/wen\", over and\n"
        "over until you press OK (or q or Enter in a terminal). 'lantern SONG' plays SONG.\n"
        "'lantern COMMAND --help' explains each command; docs/cli.md has them all.");
    app.set_version_flag("--version", "lantern " LANTERN_VERSION_STRING,
                         "Print the version and exit");
    // Options a command does not know, such as --version, go to the program.
    app.fallthrough();
    // Zero or one subcommand. Giving none means the built-in song.
    app.require_subcommand(0, 1);
    lantern::app::addRenderCommand(app);
    lantern::app::addEventsCommand(app);
    lantern::app::addInfoCommand(app);
    lantern::app::addPlayCommand(app);
    lantern::app::addBuildCommand(app);
    lantern::app::addDumpCommand(app);
    lantern::app::addPackCommand(app);
    lantern::app::addLiveCommand(app);
    lantern::app::addCommandDocOptions(app);

    try {
        app.parse(lantern::app::argumentsToParse(app, argc, argv));
        // CLI11 runs a subcommand's callback as part of parse, so with no subcommand nothing has
        // played yet.
        if (app.get_subcommands().empty()) lantern::app::playBuiltinSong();
    } catch (const CLI::ParseError& e) {
        // Help and the version print and succeed; every other parse error is a usage error.
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const lantern::app::CommandFailure& e) {
        std::fprintf(stderr, "lantern: %s\n", e.what());
        return 1;
    } catch (const lantern::app::StoppedBySignal& e) {
        return e.exitStatus();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lantern: unexpected failure: %s\n", e.what());
        return 1;
    }
    return 0;
}
