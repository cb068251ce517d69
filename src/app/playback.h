#pragma once

#include <memory>
#include <string>

#include "song/sequencer.h"

namespace lantern::app {

// The texts of the window (or terminal prompt) that stays up while a song plays.
constexpr const char* PLAYING_TEXT = "Playing... Press OK to quit";
constexpr const char* PLAYING_CAPTION = "brittle lanterns by orv/wen";

struct PlaybackOptions {
    std::string driver;  // "sdl" or "null"; empty: LANTERN_AUDIO, else sdl
    bool loop = true;
    float start = 0.0f;  // seconds into the song
    float tempo = 1.0f;
    // How to hear the song without a device, for the message when the device fails.
    std::string renderHint;
};

// Plays the song on the audio device until the user presses OK (or Enter, or ends the input);
// a song that does not loop also ends the program once it is over and has died away. Throws
// CommandFailure when the device cannot start.
void playUntilOk(std::unique_ptr<Sequencer> song, const PlaybackOptions& options);

}  // namespace lantern::app
