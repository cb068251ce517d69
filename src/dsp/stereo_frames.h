#pragma once

#include "dsp/render_block.h"

namespace lantern {

// Code that runs the two channels of a stereo pair side by side in vector lanes reads them as
// frames: sample i of channel c at frames[2 * i + c]. Blocks are turned into frames and back
// this many samples at a time, in buffers on the stack.
constexpr int FRAME_CHUNK = RENDER_BLOCK;

// Frames from samples start..start+count-1 of both channels.
inline void interleaveFrames(const float* const* channels, int start, int count, float* frames) {
    for (int i = 0; i < count; ++i) {
        frames[2 * i] = channels[0][start + i];
        frames[2 * i + 1] = channels[1][start + i];
    }
}

// The inverse: `count` frames back into both channels from sample `start` on.
inline void deinterleaveFrames(const float* frames, int count, float* const* channels, int start) {
    for (int i = 0; i < count; ++i) {
        channels[0][start + i] = frames[2 * i];
        channels[1][start + i] = frames[2 * i + 1];
    }
}

}  // namespace lantern
