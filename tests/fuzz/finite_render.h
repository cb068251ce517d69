#pragma once

// What every fuzz target asks of a song that loads: it renders only finite samples.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "song/sequencer.h"

namespace lantern::fuzz {

// Renders `blocks` blocks of 1024 frames, seeking and changing tempo halfway, and stops the run
// at the first sample that is infinite or NaN.
inline void renderFinite(Sequencer& song, int blocks) {
    alignas(16) static float out[2 * 1024];
    song.setLoop(true);
    for (int block = 0; block < blocks; ++block) {
        if (block == blocks / 2) {
            song.setTempo(1.5f);
            song.seek(0.25f);
        }
        song.render(out, 1024);
        for (int i = 0; i < 2 * 1024; ++i) {
            if (!std::isfinite(out[i])) {
                std::fprintf(stderr, "sample %d of block %d is %f\n", i / 2, block, out[i]);
                std::abort();
            }
        }
    }
}

}  // namespace lantern::fuzz
