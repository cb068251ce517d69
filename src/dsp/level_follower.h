#pragma once

namespace lantern {

// Envelope follower: a peak detector at rmsBlend 0, a mean-square detector read through a square
// root at rmsBlend 1.
struct LevelFollower {
    float attack = 0.0f;     // coefficient while the detected value rises
    float release = 0.0f;    // coefficient while it falls or stays
    float level = 0.0f;      // running detector state
    float rmsBlend = 0.0f;   // 0 peak .. 1 mean square
    float inputGain = 0.0f;  // applied to |x| before detection
};

// Feeds `count` samples (none when count <= 0) and returns the current reading.
float runLevelFollower(LevelFollower& state, const float* source, int count);

}  // namespace lantern
