#pragma once

namespace lantern {

// One-pole, one-zero high-pass with a built-in gain: the root mixer's output stage, one per
// channel.
struct DcBlocker {
    float inputPrev = 0.0f;
    float input = 0.0f;
    float outputPrev = 0.0f;
    float output = 0.0f;
};

// Runs `channels` (1 or 2) blockers side by side in vector lanes, blockers[c] over sources[c]
// into destinations[c]; each lane does the double arithmetic of one channel alone, so the result
// is the same as running the channels one after the other. With cutoffFactor = 1/44100 the pole
// sits at R = 1 - 30*pi/44100 (corner near 15 Hz) and the pass-band gain is R * gain. Sources
// and destinations may be the same blocks.
void runDcBlockers(DcBlocker* blockers, const float* const* sources, float* const* destinations,
                   int channels, int count, float cutoffFactor, float gain);

}  // namespace lantern
