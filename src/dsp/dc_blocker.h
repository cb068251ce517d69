#pragma once

namespace lantern {

// One-pole, one-zero high-pass with a built-in gain: the root mixer's output stage.
struct DcBlocker {
    float inputPrev = 0.0f;
    float input = 0.0f;
    float outputPrev = 0.0f;
    float output = 0.0f;
};

// With cutoffFactor = 1/44100 the pole sits at R = 1 - 30*pi/44100 (corner near 15 Hz) and the
// pass-band gain is R * gain. Source and destination may be the same block.
void runDcBlocker(DcBlocker& state, const float* source, float* destination, int count,
                  float cutoffFactor, float gain);

}  // namespace lantern
