/*
 * Adds the "play" subcommand and playBuiltinSong, both of which end in runPlay. Options parsed by
 * CLI11 go into a shared PlayArguments. With --watch, or when the chosen driver is jack,
 * everything is handed to runLiveSession. Otherwise the song is opened here and its sequencer
 * passes to playSong with PlaybackOptions, and the arguments that only the live session uses
 * (name, connect) play no part.
 */
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "app/commands.h"
#include "app/live_session.h"
#include "app/open_song.h"
#include "app/option_checks.h"
#include "app/playback.h"
#include "audio/output_choice.h"

namespace lantern::app {

namespace {

struct PlayArguments {
    std::string song;
    bool noLoop = false;
    float start = 0.0f;
    float tempo = 1.0f;
    std::string driver;
    std::string name = "lantern";
    bool connect = false;
    bool watch = false;
};

bool isOwnSong(const std::string& song) {
    // An empty SONG and "-" both mean the program's own song.
    return song.empty() || song == "-";
}

// JACK and hot reload play through the live synthesizer, which swaps songs without stopping
// and runs in JACK's own cycle.
void runPlayLive(const PlayArguments& args) {
    LiveSessionOptions options;
    options.song = args.song;
    options.audio = chosenAudioDriver(args.driver);
    options.midi = "none";
    options.name = args.name;
    options.connect = args.connect;
    options.withScore = true;
    options.loop = !args.noLoop;
    options.watch = args.watch;
    options.start = args.start;
    options.tempo = args.tempo;
    options.statusLine = false;
    runLiveSession(options);
}

void runPlay(const PlayArguments& args) {
    // chosenAudioDriver is asked, not args.driver, so a JACK choice made outside the option (an
    // empty driver) also takes the live path.
    if (args.watch || chosenAudioDriver(args.driver) == "jack") return runPlayLive(args);
    OpenedSong opened = openSong(args.song);
    PlaybackOptions options;
    options.driver = args.driver;
    options.loop = !args.noLoop;
    options.start = args.start;
    options.tempo = args.tempo;
    options.name = opened.title;
    options.ownSong = isOwnSong(args.song);
    // For "a.song" the hint reads "lantern render a.song -o song.wav"; for the program's own song
    // the name is left out.
    options.renderHint = "to hear it without a sound device, render it to a file: lantern render " +
                         (options.ownSong ? std::string() : args.song + " ") + "-o song.wav";
    playSong(std::move(opened.sequencer), options);
}

}  // namespace

void playBuiltinSong() {
    // Default arguments: the program's own song, looping, from the start, at tempo 1, on the
    // default driver.
    runPlay(PlayArguments{});
}

void addPlayCommand(CLI::App& app) {
    auto args = std::make_shared<PlayArguments>();
    CLI::App* play = app.add_subcommand(
        "play",
        "Play a song on the audio device. In a terminal the keys control it: space pauses,\n"
        "left/right seek 5 s, up/down 30 s, + and - change the tempo, 9 and 0 the volume, q or\n"
        "Enter quits. Elsewhere it plays until OK, the end of the song (--no-loop) or Ctrl+C.");
    addSongArgument(*play, args->song);
    play->add_flag("--no-loop", args->noLoop, "Play the song once and end when it is over");
    play->add_option("--start", args->start,
                     "Start this far into the song: seconds (90) or minutes and seconds (1:30)")
        ->transform(songTime());
    play->add_option("--tempo", args->tempo, "Play faster (above 1) or slower (below 1)")
        ->check(numberRange(0, 100, false));
    play->add_option("--audio", args->driver,
                     "Audio output: sdl (the system's default device), jack (a JACK client) or "
                     "null (no sound; also set by LANTERN_AUDIO)")
        ->check(oneOf({"sdl", "jack", "null"}));
    // capture_default_str shows "lantern" as the default in help.
    play->add_option("--name", args->name, "JACK client name")->capture_default_str();
    play->add_flag("--connect", args->connect,
                   "Connect the JACK outputs to the sound card's playback ports");
    play->add_flag("--watch", args->watch,
                   "Rebuild the song when its patch, score or file changes, and play on from "
                   "the same place");
    play->callback([args] { runPlay(*args); });
}

}  // namespace lantern::app
