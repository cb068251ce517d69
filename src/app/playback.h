#pragma once

#include <memory>
#include <string>

#include "song/sequencer.h"

namespace lantern::app {

// The texts of the window (or terminal prompt) that stays up while the program's own song plays.
constexpr const char* PLAYING_TEXT = "Playing... Press OK to quit";
constexpr const char* PLAYING_CAPTION = "brittle lanterns by orv/wen";

struct PlaybackOptions {
    std::string driver;  // "sdl" or "null"; empty: LANTERN_AUDIO, else sdl
    bool loop = true;
    float start = 0.0f;  // seconds into the song
    float tempo = 1.0f;
    // The song's name, shown while it plays; the program's own song shows PLAYING_CAPTION.
    std::string name;
    bool ownSong = false;
    // How to hear the song without a device, for the message when the device fails.
    std::string renderHint;
};

// Plays the song on the audio device.
// - Standard input is a terminal (and this program has it): the terminal is the interface. Keys
//   pause, seek, change tempo and volume and quit; a status line shows where the song is.
// - Otherwise a message box stays up until OK where there is a display; without one the
//   program does not read its input at all and plays on.
// A song that does not loop also ends once it is over and has died away. SIGINT and SIGTERM
// stop playback cleanly and then throw StoppedBySignal; a device that cannot start throws
// CommandFailure.
void playSong(std::unique_ptr<Sequencer> song, const PlaybackOptions& options);

}  // namespace lantern::app
