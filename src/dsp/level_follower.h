#pragma once

namespace lantern {

// Envelope follower: a peak detector at rmsBlend 0, a mean-square detector read through a square
// root at rmsBlend 1. One per channel.
struct LevelFollower {
    float attack = 0.0f;     // coefficient while the detected value rises
    float release = 0.0f;    // coefficient while it falls or stays
    float level = 0.0f;      // running detector state
    float rmsBlend = 0.0f;   // 0 peak .. 1 mean square
    float inputGain = 0.0f;  // applied to |x| before detection
};

// Feeds `count` samples (none when count <= 0) of sources[c] to followers[c] for `channels`
// (1 or 2) channels side by side in vector lanes, and writes each follower's current reading to
// readings[c]. Each lane does the double arithmetic of one channel alone, so the result is the
// same as running the channels one after the other.
void runLevelFollowers(LevelFollower* followers, const float* const* sources, int channels,
                       int count, float* readings);

}  // namespace lantern
