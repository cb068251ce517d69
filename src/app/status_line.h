#pragma once

#include <cstdint>
#include <string>

namespace lantern::app {

// What the terminal's status line shows while a song plays.
struct PlayStatus {
    double position = 0.0;  // seconds into the song
    double length = 0.0;    // seconds
    bool paused = false;
    double tempo = 1.0;   // speed factor
    double volume = 1.0;  // gain factor
    double peak = 0.0;    // highest sample level since the last line, 1 = full scale
    int64_t clips = 0;    // samples limited to full scale so far
    std::string name;     // the song's name
};

// One line, at most `width` characters:
// "playing 1:05 / 3:20  tempo 100%  volume 100%  [#######     ]  clips 0  NAME"
std::string statusLine(const PlayStatus& status, size_t width);

}  // namespace lantern::app
