/*
 * Runs a row of unit slots over one block and matches each unit's input and output channel counts
 * to the signal's. processChain skips empty and switched-off slots and passes the channel count
 * from one unit to the next. runInChain chooses one of four mono/stereo cases and takes over
 * written output by swapping buffer pointers.
 */
#include "mixer/unit_chain.h"

#include <utility>

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/unit.h"

namespace lantern {

namespace {

// A unit with no enable parameter (index -1) always counts as on; otherwise an integer value of 0
// switches it off.
bool switchedOff(ProcessingUnit& unit) {
    const int enable = unit.enableParameterIndex();
    return enable != -1 && unit.params.getInt(enable) == 0;
}

void takeOver(float** current, float** other, int channels) {
    for (int k = 0; k < channels; ++k)
        std::swap(current[k], other[k]);
}

// One unit of the chain; returns the signal's channel count afterwards.
int runInChain(ProcessingUnit& unit, int channels, float** current, float** other) {
    const int in = unit.inputChannels(channels);
    const int out = unit.outputChannels();
    // The chain carries at most a stereo pair.
    if (out < 1 || out > 2) return channels;

    if (in == channels) {
        // processInFrame returning 0 means the unit wrote nothing, so the signal and its channel
        // count stay as they were.
        if (processInFrame(unit, current, other, 0) == 0) return channels;
        takeOver(current, other, out);
        return out;
    }
    if (channels == 1 && in == 2 && out == 2) {
        // Both inputs point at the one mono block, so the unit sees it twice without a copy.
        float* const doubled[2] = {current[0], current[0]};
        if (processInFrame(unit, doubled, other, 0) == 0) return 1;
        takeOver(current, other, 2);
        return 2;
    }
    if (channels == 2 && in == 1 && out == 1) {
        // The channel index lets a mono unit keep separate state per side.
        for (int k = 0; k < 2; ++k) {
            if (processInFrame(unit, current + k, other + k, k) != 0)
                std::swap(current[k], other[k]);
        }
        return 2;
    }
    if (channels == 2 && in == 1 && out == 2) {
        // Mixes the two sides half and half so the unit's single input holds their average.
        blockCrossfade(current[1], current[0], RENDER_BLOCK, 0.5f);
        if (processInFrame(unit, current, other, 0) != 0) {
            takeOver(current, other, 2);
        } else {
            // Nothing was written, so the averaged block is copied to make both sides equal again
            // before the pair returns as stereo.
            blockCopy(current[0], current[1], RENDER_BLOCK);
        }
        return 2;
    }
    return channels;
}

}  // namespace

int processChain(ProcessingUnit* const* units, int count, int channels, float** current,
                 float** other) {
    for (int slot = 0; slot < count; ++slot) {
        ProcessingUnit* unit = units[slot];
        if (unit == nullptr || switchedOff(*unit)) continue;
        channels = runInChain(*unit, channels, current, other);
    }
    return channels;
}

}  // namespace lantern
