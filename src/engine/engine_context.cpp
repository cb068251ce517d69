/*
 * Carves one aligned buffer into fixed-size scratch slots and lends them to whichever frame is
 * innermost when a block is asked for. Frames form a stack linked through their previous pointers.
 * Closing a frame pops it and frees every slot it owned. A lane context copies the song's rates
 * and tempo, keeps its own pool, and points song_ at the song's context. processInFrame runs a
 * unit's process inside such a frame.
 */
#include "engine/engine_context.h"

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "engine/unit.h"
#include "engine/unit_reader.h"

namespace lantern {

// Every unit on the deepest path a song may hold, each holding its most.
static_assert(EngineContext::MAX_BLOCKS_PER_UNIT * UnitReader::MAX_DEPTH <=
                  EngineContext::SCRATCH_SLOTS,
              "the scratch pool must cover the deepest path of units a song may hold");

EngineContext::EngineContext()
    : scratchStorage_(static_cast<size_t>(SCRATCH_SLOTS) * SCRATCH_CAPACITY) {
    for (int i = 0; i < SCRATCH_SLOTS; ++i) {
        // Slot i begins i x SCRATCH_CAPACITY floats into the storage, so slots never overlap; slot
        // 3, for example, starts at float 1536.
        slots_[i].data = scratchStorage_.data() + static_cast<size_t>(i) * SCRATCH_CAPACITY;
    }
}

EngineContext::EngineContext(EngineContext& song) : EngineContext() {
    sampleRate = song.sampleRate;
    invSampleRate = song.invSampleRate;
    tempo = song.tempo;
    // Taking song() of the source rather than its address means a lane made from another lane
    // still reaches the song's own context.
    song_ = &song.song();
}

void EngineContext::openFrame(ScratchFrame& frame) {
    frame.context = this;
    frame.previous = frameTop_;
    frameTop_ = &frame;
}

void EngineContext::closeFrame(ScratchFrame& frame) {
    // The frame is popped before its slots are freed, and any slot it owned is released whether it
    // is still in use or not.
    frameTop_ = frame.previous;
    for (ScratchSlot& slot : slots_) {
        if (slot.owner == &frame) {
            slot.owner = nullptr;
            --slotsInUse_;
        }
    }
}

float* EngineContext::acquireScratchBlock(int count, bool fillTiny) {
    if (count > SCRATCH_CAPACITY) return nullptr;
    for (ScratchSlot& slot : slots_) {
        if (slot.owner != nullptr) continue;
        // Without an open frame the block has no owner and is free again at once.
        slot.owner = frameTop_;
        if (frameTop_ != nullptr) ++slotsInUse_;
        if (fillTiny) blockFill(slot.data, count, TINY);
        return slot.data;
    }
    return nullptr;
}

int processInFrame(ProcessingUnit& unit, float* const* inputs, float* const* outputs, int channel) {
    ScratchScope scope(*unit.context);
    return unit.process(inputs, outputs, channel);
}

}  // namespace lantern
