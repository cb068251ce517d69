#pragma once

#include "engine/unit.h"
#include "engine/unit_type_table.h"
#include "mixer/child_references.h"
#include "runtime/memory.h"

namespace lantern {

// An auxiliary return of the root mixer: a pair of blocks that channels send into and other buses
// return into, a chain of up to 8 effects, and the MIDI channel its effects listen on. The root
// mixer does all of the bus's per-block work; the bus itself never processes.
class EffectBus final : public ProcessingUnit {
  public:
    enum Param {
        PARAM_EVENT_CHANNEL = 0,  // integer: messages on this channel reach the effects
        PARAM_RETURN_FROM = 1,    // + k for bus k, integer: not 0 activates bus k with this
                                  // one; > 0 mixes bus k in with gain value * 0.001
        PARAM_COUNT = 9,
    };

    EffectBus(EngineContext& context, Unit* parent);

    void handleEvent(uint32_t message, int offset) override;
    void readExtra(UnitReader& reader) override;
    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;
    void writeExtra(UnitWriter& writer) const override;

    int32_t returnFrom(int bus) const { return params.getInt(PARAM_RETURN_FROM + bus); }

    // Blocks 0 and 1: where sends and returns are summed and, once the chain has run, the bus's
    // output of the current block. Blocks 2 and 3: the spare pair the chain writes into.
    float** signal() { return blocks_; }
    float** spare() { return blocks_ + 2; }
    // After the chain has run, its `current` pair (the output) becomes the signal pair, so that a
    // bus that returns this one reads its output of the same block.
    void keepChainResult(float* const* current, float* const* other);

    const EffectSlots& effects() const { return effects_; }
    void setEffect(int slot, Unit* unit) { effects_.set(*this, slot, unit); }

  private:
    AlignedArray<float> storage_;
    float* blocks_[4];
    EffectSlots effects_;
};

Unit* createEffectBus(EngineContext& context, Unit* parent);

}  // namespace lantern
