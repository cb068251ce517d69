#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/dc_blocker.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"
#include "mixer/child_references.h"
#include "runtime/worker_pool.h"

namespace lantern {

class ChannelUnit;
class EffectBus;

// The root of every song's unit tree and its mixing console: 16 channel strips, 8 effect buses,
// a master effect chain and a DC-blocking output stage with the master volume. It routes each
// MIDI message to the channels whose mask accepts it, to the master effects on the master-effect
// channel, and to every bus; and it answers the tree-wide root settings.
class RootMixer final : public ProcessingUnit {
  public:
    static constexpr int CHANNELS = 16;
    static constexpr int BUSES = 8;
    static constexpr int ROOT_SETTINGS = 5;

    enum Param {
        PARAM_MASTER_VOLUME = 0,           // float: gain of the output stage
        PARAM_BUS_RETURN_LEVEL = 2,        // 2..9: integer not 0 activates bus i; float > 0
                                           // mixes it into the output with this gain
        PARAM_BUS_RETURN_PAN = 10,         // 10..17: float * 0.1 = p
        PARAM_MASTER_EFFECT_CHANNEL = 18,  // integer: messages on it reach the master effects
        PARAM_CHANNEL_MASK = 19,           // 19..34: bit c lets channel unit i hear MIDI channel c
        PARAM_ROOT_SETTING = 35,           // 35..39: settings 0..4 (see RootSetting)
        PARAM_COUNT = 40,
    };

    // Creates the 16 channel units and then the 8 buses, children 0..23 of the root.
    RootMixer(EngineContext& context, Unit* parent);

    void handleEvent(uint32_t message, int offset) override;
    void readExtra(UnitReader& reader) override;
    int queryRootSetting(int k) override;
    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;
    void writeExtra(UnitWriter& writer) const override;

    ChannelUnit& channel(int i) const { return *channels_[i]; }
    EffectBus& bus(int i) const { return *buses_[i]; }
    const EffectSlots& masterEffects() const { return masterEffects_; }
    void setMasterEffect(int slot, Unit* unit) { masterEffects_.set(*this, slot, unit); }

    // Bus state of the block being processed, for the channels' sends.
    bool busActive(int bus) const { return busActive_[bus]; }
    int busChannels(int bus) const { return busChannels_[bus]; }
    // Adds signal * gain into a bus's signal pair; a mono bus turns stereo (its left copied to its
    // right) when the signal is stereo, and a mono signal feeds both sides of a stereo bus.
    void mixIntoBus(int bus, const float* const* signal, int channels, float gain);

    // Renders the channel strips on `pool`'s threads from now on, or on the calling thread
    // again for null. The first call gives every strip a lane of the song's context, so call it
    // once the tree is complete and while nothing renders. The result is the same sample for
    // sample: the strips are mixed in channel order, and strips whose routes draw random
    // values or share published values render one after another in channel order.
    void useWorkers(WorkerPool* pool);

  private:
    // The strips' part of a block as tasks for the workers.
    class StripTasks final : public WorkerPool::Job {
      public:
        explicit StripTasks(RootMixer& root) : root_(root) {}
        void runTask(int task) override;

      private:
        RootMixer& root_;
    };

    void renderChannels(float* const* inputs, float* const* outputs);
    void renderStripTask(int task);
    void planStripTasks();
    void orderStripTasks();
    void planBuses();
    void activateBus(int bus);
    void processBus(int bus);
    void runMasterChainAndOutput(float* const* outputs);

    ChannelUnit* channels_[CHANNELS];
    EffectBus* buses_[BUSES];
    EffectSlots masterEffects_;
    DcBlocker dcBlockers_[2];
    int32_t busChannels_[BUSES] = {};
    bool busActive_[BUSES] = {};
    // Active buses in processing order: every bus after the buses it receives from.
    int32_t busOrder_[BUSES] = {};
    int busOrderCount_ = 0;

    WorkerPool* workers_ = nullptr;
    StripTasks stripTasks_{*this};
    std::vector<std::unique_ptr<EngineContext>> lanes_;
    float* const* stripInputs_ = nullptr;
    // One task per strip, except that one task renders all the strips that keep their order
    // (ORDERED_STRIPS). Tasks start longest first by the time they took in the last block, so
    // that no thread is left with a long strip at the end.
    static constexpr int32_t ORDERED_STRIPS = -1;
    int32_t tasks_[CHANNELS] = {};
    int64_t taskNanoseconds_[CHANNELS] = {};
    int taskCount_ = 0;
    int32_t orderedStrips_[CHANNELS] = {};
    int orderedCount_ = 0;
};

Unit* createRootMixer(EngineContext& context, Unit* parent);

// The root mixer above a unit, or null.
RootMixer* enclosingRootMixer(const Unit& unit);

}  // namespace lantern
