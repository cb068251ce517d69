#pragma once

namespace lantern {

// Side gains of the mixing graph's constant-power pan law.
struct PanGains {
    float left;
    float right;
};

// left = level * sqrt(0.5 - p), right = level * sqrt(0.5 + p) with p = pan parameter * 0.1, so
// stored pans -5000..5000 cover the whole field. A pan beyond that makes one side's gain NaN.
PanGains panGains(float level, float panParameter);

// Adds a mono signal into both sides, or a stereo one side by side, each with its side's gain.
// A side whose gain is not above 0 (NaN included) receives nothing.
void addPanned(const float* const* signal, int channels, PanGains gains, float* const* outputs);

}  // namespace lantern
