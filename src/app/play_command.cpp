#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "app/commands.h"
#include "app/open_song.h"
#include "app/option_checks.h"
#include "app/playback.h"

namespace lantern::app {

namespace {

struct PlayArguments {
    std::string song;
    bool noLoop = false;
    float start = 0.0f;
    float tempo = 1.0f;
    std::string driver;
};

bool isOwnSong(const std::string& song) {
    return song.empty() || song == "-";
}

void runPlay(const PlayArguments& args) {
    OpenedSong opened = openSong(args.song);
    PlaybackOptions options;
    options.driver = args.driver;
    options.loop = !args.noLoop;
    options.start = args.start;
    options.tempo = args.tempo;
    options.name = opened.title;
    options.ownSong = isOwnSong(args.song);
    options.renderHint = "to hear it without a sound device, render it to a file: lantern render " +
                         (options.ownSong ? std::string() : args.song + " ") + "-o song.wav";
    playSong(std::move(opened.sequencer), options);
}

}  // namespace

void playBuiltinSong() {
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
                     "Audio output: sdl (the system's default device) or null (no sound; "
                     "also set by LANTERN_AUDIO)")
        ->check(oneOf({"sdl", "null"}));
    play->callback([args] { runPlay(*args); });
}

}  // namespace lantern::app
