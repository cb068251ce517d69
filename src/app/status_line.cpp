/*
 * Builds the player's one-line terminal status. statusLine joins the pause state, position,
 * length, tempo, volume, a level meter, the clip count and the song's name, then cuts the result
 * to the given width.
 */
#include "app/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/option_checks.h"

namespace lantern::app {

namespace {

// The meter spans 48 dB below full scale in 12 steps of 4 dB.
constexpr int METER_STEPS = 12;
constexpr double METER_FLOOR_DB = -48.0;

std::string meter(double peak) {
    // Silence, a peak of 0 or below, goes straight to the floor, because the logarithm of 0 is
    // undefined.
    const double db = peak > 0.0 ? 20.0 * std::log10(peak) : METER_FLOOR_DB;
    const double share = std::clamp((db - METER_FLOOR_DB) / -METER_FLOOR_DB, 0.0, 1.0);
    // A peak of 0.5 is about -6 dB, so share is about 42/48 = 0.875. Times 12 that gives 10.49,
    // which rounds to 10 lit steps. Peaks above full scale clamp to all 12.
    const int lit = static_cast<int>(std::lround(share * METER_STEPS));
    return "[" + std::string(static_cast<size_t>(lit), '#') +
           std::string(static_cast<size_t>(METER_STEPS - lit), ' ') + "]";
}

std::string percent(double factor) {
    return std::to_string(std::lround(factor * 100.0)) + "%";
}

}  // namespace

std::string statusLine(const PlayStatus& status, size_t width) {
    std::string line = std::string(status.paused ? "paused " : "playing ") +
                       minutesAndSeconds(status.position) + " / " +
                       minutesAndSeconds(status.length) + "  tempo " + percent(status.tempo) +
                       "  volume " + percent(status.volume) + "  " + meter(status.peak) +
                       "  clips " + std::to_string(status.clips) + "  " + status.name;
    // The name comes last, so a narrow terminal cuts it first.
    if (line.size() > width) line.resize(width);
    return line;
}

}  // namespace lantern::app
