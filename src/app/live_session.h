#pragma once

#include <string>

namespace lantern::app {

struct LiveSessionOptions {
    std::string song;   // as on the command line
    std::string audio;  // jack, sdl or null; empty: LANTERN_AUDIO, else JACK when a server runs
    std::string midi;   // jack, alsa or none; empty: jack with JACK audio, else alsa
    std::string name = "lantern";  // the JACK client and ALSA sequencer client
    bool connect = false;          // JACK outputs to the physical playback ports
    bool withScore = false;
    bool loop = true;
    bool watch = false;  // rebuild and swap in the song when its files change
    std::string record;  // the standard MIDI file for the take, or empty
    float start = 0.0f;  // seconds into the score
    float tempo = 1.0f;
    // A status line of held notes, the last message and the load; otherwise the player's
    // prompt.
    bool statusLine = true;
};

// Plays the song's synthesizer from live MIDI (and its score, with withScore) until q, Enter,
// the end of the input, SIGINT or SIGTERM, or the end of a score that does not loop. Throws
// CommandFailure when an output or input cannot start or the output goes away while playing; the
// take is written before either.
void runLiveSession(const LiveSessionOptions& options);

}  // namespace lantern::app
