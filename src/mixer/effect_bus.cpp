/*
 * Holds a bus's four blocks, its effect chain and its event filter; the root mixer fills and runs
 * the bus, so process and the channel counts report nothing.
 */
#include "mixer/effect_bus.h"

#include "dsp/render_block.h"

namespace lantern {

EffectBus::EffectBus(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, POSITIONAL_ID), storage_(4 * RENDER_BLOCK) {
    params.resizeParams(PARAM_COUNT);
    // Until keepChainResult repoints them, blocks 0 and 1 lie in the first half of storage_ and
    // blocks 2 and 3 in the second.
    for (int k = 0; k < 4; ++k)
        blocks_[k] = storage_.data() + k * RENDER_BLOCK;
}

void EffectBus::handleEvent(uint32_t message, int offset) {
    Unit::handleEvent(message, offset);
    // Only the low nibble, the message's MIDI channel, is compared, so a parameter outside 0..15
    // lets no message through.
    if (static_cast<int32_t>(message & 0x0F) == params.getInt(PARAM_EVENT_CHANNEL)) {
        effects_.forwardEvent(message, offset);
    }
}

void EffectBus::readExtra(UnitReader& reader) {
    effects_.read(reader, *this);
}

void EffectBus::writeExtra(UnitWriter& writer) const {
    effects_.write(writer);
}

int EffectBus::inputChannels(int) {
    return 0;
}

int EffectBus::outputChannels() {
    return 1;
}

int EffectBus::process(float* const*, float* const*, int) {
    return 0;
}

// The pointers may swap halves from block to block; storage_ still owns all four.
void EffectBus::keepChainResult(float* const* current, float* const* other) {
    blocks_[0] = current[0];
    blocks_[1] = current[1];
    blocks_[2] = other[0];
    blocks_[3] = other[1];
}

Unit* createEffectBus(EngineContext& context, Unit* parent) {
    return createUnitOf<EffectBus, TYPE_EFFECT_BUS, CATEGORY_POSITIONAL, -1>(context, parent);
}

}  // namespace lantern
