#include "mixer/root_mixer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <numeric>
#include <utility>

#include "dsp/block_ops.h"
#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/pan_law.h"
#include "mixer/unit_chain.h"

namespace lantern {

namespace {

// Strips that took less than this together in the last block (silence, a note or two) render
// on the calling thread: waking a worker would cost more than it saves, and a worker that
// sleeps through the quiet parts of a song costs nothing.
constexpr int64_t WORTHWHILE_NANOSECONDS = 20000;

}  // namespace

RootMixer::RootMixer(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, ROOT_MIXER) {
    params.resizeParams(PARAM_COUNT);
    for (ChannelUnit*& channel : channels_)
        channel = static_cast<ChannelUnit*>(createChannelUnit(context, this));
    for (EffectBus*& bus : buses_)
        bus = static_cast<EffectBus*>(createEffectBus(context, this));
}

void RootMixer::handleEvent(uint32_t message, int offset) {
    Unit::handleEvent(message, offset);
    const int32_t midiChannel = static_cast<int32_t>(message & 0x0F);
    for (int i = 0; i < CHANNELS; ++i) {
        if ((params.getInt(PARAM_CHANNEL_MASK + i) >> midiChannel) & 1) {
            channels_[i]->handleEvent(message, offset);
        }
    }
    if (midiChannel == params.getInt(PARAM_MASTER_EFFECT_CHANNEL)) {
        masterEffects_.forwardEvent(message, offset);
    }
    // Each bus applies its own channel filter.
    for (EffectBus* bus : buses_)
        bus->handleEvent(message, offset);
}

void RootMixer::readExtra(UnitReader& reader) {
    masterEffects_.read(reader, *this);
}

void RootMixer::writeExtra(UnitWriter& writer) const {
    masterEffects_.write(writer);
}

int RootMixer::queryRootSetting(int k) {
    return k >= 0 && k < ROOT_SETTINGS ? params.getInt(PARAM_ROOT_SETTING + k) : 0;
}

int RootMixer::inputChannels(int) {
    return 0;
}

int RootMixer::outputChannels() {
    return 2;
}

int RootMixer::process(float* const* inputs, float* const* outputs, int) {
    blockFill(outputs[0], RENDER_BLOCK, TINY);
    blockFill(outputs[1], RENDER_BLOCK, TINY);
    planBuses();
    for (int i = 0; i < busOrderCount_; ++i) {
        float** signal = buses_[busOrder_[i]]->signal();
        blockFill(signal[0], RENDER_BLOCK, TINY);
        blockFill(signal[1], RENDER_BLOCK, TINY);
    }
    renderChannels(inputs, outputs);
    for (int i = 0; i < busOrderCount_; ++i) {
        const int bus = busOrder_[i];
        processBus(bus);
        const float level = params.getFloat(PARAM_BUS_RETURN_LEVEL + bus);
        if (level > 0.0f) {
            addPanned(buses_[bus]->signal(), busChannels_[bus],
                      panGains(level, params.getFloat(PARAM_BUS_RETURN_PAN + bus)), outputs);
        }
    }
    runMasterChainAndOutput(outputs);
    return 2;
}

// Channels add themselves into the outputs and send into the active buses, in channel order.
void RootMixer::renderChannels(float* const* inputs, float* const* outputs) {
    if (workers_ == nullptr) {
        for (ChannelUnit* channel : channels_)
            processInFrame(*channel, inputs, outputs, ChannelUnit::MIX_MODE);
        return;
    }
    stripInputs_ = inputs;
    for (const std::unique_ptr<EngineContext>& lane : lanes_)
        lane->followSongTempo();
    const int64_t lastBlock =
        std::accumulate(taskNanoseconds_, taskNanoseconds_ + taskCount_, int64_t{0});
    if (lastBlock < WORTHWHILE_NANOSECONDS) {
        for (int task = 0; task < taskCount_; ++task)
            renderStripTask(task);
    } else {
        orderStripTasks();
        workers_->run(stripTasks_, taskCount_);
    }
    for (ChannelUnit* channel : channels_)
        channel->mixSignal(*this, outputs);
}

void RootMixer::StripTasks::runTask(int task) {
    root_.renderStripTask(task);
}

void RootMixer::renderStripTask(int task) {
    const auto start = std::chrono::steady_clock::now();
    if (tasks_[task] == ORDERED_STRIPS) {
        for (int i = 0; i < orderedCount_; ++i)
            channels_[orderedStrips_[i]]->renderSignal(stripInputs_);
    } else {
        channels_[tasks_[task]]->renderSignal(stripInputs_);
    }
    taskNanoseconds_[task] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
}

// Longest first; a block costs about what the one before it did.
void RootMixer::orderStripTasks() {
    for (int i = 1; i < taskCount_; ++i) {
        for (int j = i; j > 0 && taskNanoseconds_[j] > taskNanoseconds_[j - 1]; --j) {
            std::swap(tasks_[j], tasks_[j - 1]);
            std::swap(taskNanoseconds_[j], taskNanoseconds_[j - 1]);
        }
    }
}

void RootMixer::useWorkers(WorkerPool* pool) {
    workers_ = pool;
    if (pool == nullptr) return;
    if (lanes_.empty()) {
        for (ChannelUnit* channel : channels_) {
            lanes_.push_back(std::make_unique<EngineContext>(*context));
            channel->moveSubtreeTo(*lanes_.back());
        }
    }
    planStripTasks();
}

void RootMixer::planStripTasks() {
    orderedCount_ = 0;
    taskCount_ = 0;
    for (int i = 0; i < CHANNELS; ++i) {
        if (channels_[i]->rendersInOrder()) {
            orderedStrips_[orderedCount_++] = i;
        } else {
            tasks_[taskCount_++] = i;
        }
    }
    if (orderedCount_ > 0) tasks_[taskCount_++] = ORDERED_STRIPS;
    std::fill(std::begin(taskNanoseconds_), std::end(taskNanoseconds_), 0);
}

// A bus takes part when the root returns it (level not 0) or when a bus that takes part receives
// from it. The order lists each bus after the buses it receives from, so that every bus-to-bus
// return reads its source's output of this block. Only in a loop of buses does one of them read a
// source that has not run yet: it then gets that source's input of this block (its sends), which
// is all a single pass can offer.
void RootMixer::planBuses() {
    busOrderCount_ = 0;
    for (int bus = 0; bus < BUSES; ++bus) {
        busChannels_[bus] = 1;
        busActive_[bus] = false;
    }
    for (int bus = 0; bus < BUSES; ++bus) {
        if (params.getInt(PARAM_BUS_RETURN_LEVEL + bus) != 0 && !busActive_[bus]) activateBus(bus);
    }
}

void RootMixer::activateBus(int bus) {
    busActive_[bus] = true;
    for (int source = 0; source < BUSES; ++source) {
        if (buses_[bus]->returnFrom(source) != 0 && !busActive_[source]) activateBus(source);
    }
    busOrder_[busOrderCount_++] = bus;
}

void RootMixer::processBus(int bus) {
    EffectBus& target = *buses_[bus];
    for (int source = 0; source < BUSES; ++source) {
        const int32_t level = target.returnFrom(source);
        if (level > 0) {
            mixIntoBus(bus, buses_[source]->signal(), busChannels_[source],
                       static_cast<float>(level) * 0.001f);
        }
    }
    float* current[2] = {target.signal()[0], target.signal()[1]};
    float* other[2] = {target.spare()[0], target.spare()[1]};
    busChannels_[bus] = processChain(target.effects().units(), EffectSlots::SLOTS,
                                     busChannels_[bus], current, other);
    target.keepChainResult(current, other);
}

void RootMixer::mixIntoBus(int bus, const float* const* signal, int channels, float gain) {
    float** target = buses_[bus]->signal();
    if (busChannels_[bus] < channels) {
        blockCopy(target[0], target[1], RENDER_BLOCK);
        busChannels_[bus] = 2;
    }
    for (int k = 0; k < busChannels_[bus]; ++k) {
        blockAddScaled(signal[std::min(k, channels - 1)], target[k], RENDER_BLOCK, gain);
    }
}

void RootMixer::runMasterChainAndOutput(float* const* outputs) {
    float* current[2] = {outputs[0], outputs[1]};
    float* other[2] = {acquireScratchBlock(RENDER_BLOCK, false),
                       acquireScratchBlock(RENDER_BLOCK, false)};
    if (processChain(masterEffects_.units(), EffectSlots::SLOTS, 2, current, other) == 1) {
        blockCopy(current[0], current[1], RENDER_BLOCK);
    }
    const float masterVolume = params.getFloat(PARAM_MASTER_VOLUME);
    runDcBlockers(dcBlockers_, current, outputs, 2, RENDER_BLOCK, context->invSampleRate,
                  masterVolume);
}

Unit* createRootMixer(EngineContext& context, Unit* parent) {
    return createUnitOf<RootMixer, TYPE_ROOT_MIXER, CATEGORY_ROOT_MIXER, -1>(context, parent);
}

RootMixer* enclosingRootMixer(const Unit& unit) {
    return dynamic_cast<RootMixer*>(unit.findAncestorOfType(TYPE_ROOT_MIXER));
}

}  // namespace lantern
