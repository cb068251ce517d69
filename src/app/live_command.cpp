/*
 * Registers the live subcommand. It fills a LiveSessionOptions from the command line and, once
 * parsing succeeds, hands it to runLiveSession. Fields the command does not expose, such as start,
 * tempo, loop and statusLine, keep the defaults that LiveSessionOptions gives them.
 */
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "app/commands.h"
#include "app/live_session.h"
#include "app/open_song.h"

namespace lantern::app {

void addLiveCommand(CLI::App& app) {
    // Held through the callback's copy of the pointer, so the options outlive this function until
    // the command runs.
    auto options = std::make_shared<LiveSessionOptions>();
    CLI::App* live = app.add_subcommand(
        "live", "Play the song's instruments from a MIDI keyboard or another program, live.");
    live->footer(
        "A message on MIDI channel n plays the song's channel n. With JACK running, lantern joins\n"
        "it (client NAME, ports out_left, out_right and midi_in); otherwise it plays on the\n"
        "default device and takes MIDI from the ALSA sequencer (port NAME:midi_in). q or Enter\n"
        "quits. docs/live.md explains playing, jamming, editing a patch while it plays and\n"
        "recording.");
    addSongArgument(*live, options->song);
    live->add_option("--audio", options->audio,
                     "Audio output: jack, sdl (the default device) or null (no sound); default: "
                     "JACK when a server runs, else sdl (also set by LANTERN_AUDIO)")
        ->check(CLI::IsMember({"jack", "sdl", "null"}));
    live->add_option("--midi", options->midi,
                     "MIDI input: jack (the midi_in port; default with JACK audio), alsa (the "
                     "ALSA sequencer; default otherwise) or none")
        ->check(CLI::IsMember({"jack", "alsa", "none"}));
    live->add_option("--name", options->name, "Client name in JACK and the ALSA sequencer")
        ->capture_default_str();
    live->add_flag("--connect", options->connect,
                   "Connect the JACK outputs to the sound card's playback ports");
    live->add_flag("--with-score", options->withScore,
                   "Play the song's score too, looping, and play along with it");
    live->add_flag("--watch", options->watch,
                   "Rebuild the song when its patch, score or file changes, and play on with it");
    live->add_option("--record", options->record,
                     "Write every MIDI message received to this standard MIDI file on quitting");
    live->callback([options] { runLiveSession(*options); });
}

}  // namespace lantern::app
