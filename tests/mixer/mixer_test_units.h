#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"
#include "runtime/memory.h"
#include "song/unit_types.h"

namespace lantern::test {

// An instrument that sounds from a note-on until a note-off: a sine of `frequency` Hz, or a
// constant when the frequency is 0, of `amplitude` on each of its outputs, starting at phase 0 on
// the first frame of the block after the first note-on. While silent it reports no output.
struct TestTone : ProcessingUnit {
    TestTone(EngineContext& context, Unit* parent) : ProcessingUnit(context, parent, 0) {
        params.resizeParams(4);
    }

    void handleEvent(uint32_t message, int offset) override {
        Unit::handleEvent(message, offset);
        ++events;
        const uint32_t status = message & 0xF0;
        const uint32_t velocity = (message >> 16) & 0x7F;
        if (status == 0x90 && velocity > 0) {
            sounding = true;
        } else if (status == 0x80 || status == 0x90) {
            sounding = false;
        }
    }
    int outputChannels() override { return channels; }
    int process(float* const*, float* const* outputs, int) override {
        ++processCalls;
        if (!sounding) return 0;
        for (int i = 0; i < RENDER_BLOCK; ++i, ++frame) {
            const double phase =
                2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / 44100.0;
            const float value =
                static_cast<float>(amplitude * (frequency == 0.0 ? 1.0 : std::sin(phase)));
            for (int k = 0; k < channels; ++k)
                outputs[k][i] = value;
        }
        return 1;
    }

    int channels = 1;
    double amplitude = 1.0;
    double frequency = 0.0;
    bool sounding = false;
    int events = 0;
    int processCalls = 0;
    long frame = 0;
};

// An effect with chosen channel counts that, when it writes, writes its input times `gain`
// (output k from input k, or from its last input when it has fewer). It counts events and calls
// and records the channel index of its first calls.
struct ProbeEffect : ProcessingUnit {
    enum Writes { ALWAYS, NEVER, ONLY_ON_CHANNEL_1 };

    ProbeEffect(EngineContext& context, Unit* parent) : ProcessingUnit(context, parent, 0) {
        params.resizeParams(1);
    }

    void handleEvent(uint32_t message, int offset) override {
        Unit::handleEvent(message, offset);
        ++events;
    }
    int inputChannels(int) override { return in; }
    int outputChannels() override { return out; }
    int process(float* const* inputs, float* const* outputs, int channel) override {
        if (calls < 4) callChannels[calls] = channel;
        ++calls;
        if (writes == NEVER || (writes == ONLY_ON_CHANNEL_1 && channel != 1)) return 0;
        for (int k = 0; k < out; ++k) {
            for (int i = 0; i < RENDER_BLOCK; ++i)
                outputs[k][i] = inputs[std::min(k, in - 1)][i] * gain;
        }
        return 1;
    }

    int in = 1;
    int out = 1;
    float gain = 2.0f;
    Writes writes = ALWAYS;
    int events = 0;
    int calls = 0;
    int callChannels[4] = {};
};

// The test units stand in for an instrument type and an effect type.
inline constexpr int32_t TONE_TYPE = TYPE_PATCH_BUS;
inline constexpr int32_t PROBE_TYPE = TYPE_DYNAMICS;
inline constexpr UnitFactory createTestTone =
    &createUnitOf<TestTone, TONE_TYPE, CATEGORY_INSTRUMENT, -1>;
inline constexpr UnitFactory createProbeEffect =
    &createUnitOf<ProbeEffect, PROBE_TYPE, CATEGORY_EFFECT, -1>;

// The standard types with the test units in the rows of their stand-in types.
inline const UnitTypeTable& mixerTestTypes() {
    static const std::vector<UnitTypeRow> rows = [] {
        std::vector<UnitTypeRow> r(standardUnitTypes().rows().begin(),
                                   standardUnitTypes().rows().end());
        for (UnitTypeRow& row : r) {
            if (row.typeId == TONE_TYPE) row.factory = createTestTone;
            if (row.typeId == PROBE_TYPE) row.factory = createProbeEffect;
        }
        return r;
    }();
    static const UnitTypeTable table(rows);
    return table;
}

inline TestTone& addTone(Unit& parent, int32_t instanceId) {
    auto* tone = static_cast<TestTone*>(createTestTone(*parent.context, &parent));
    tone->instanceId = instanceId;
    return *tone;
}

inline ProbeEffect& addProbe(Unit& parent, int32_t instanceId) {
    auto* probe = static_cast<ProbeEffect*>(createProbeEffect(*parent.context, &parent));
    probe->instanceId = instanceId;
    return *probe;
}

inline void setParams(Unit& unit, std::initializer_list<std::pair<int, int32_t>> values) {
    for (const auto& [index, value] : values)
        unit.params.loadValue(index, value);
}

constexpr uint32_t noteOn(int midiChannel, int key = 60, int velocity = 100) {
    return 0x90u | static_cast<uint32_t>(midiChannel) | static_cast<uint32_t>(key) << 8 |
           static_cast<uint32_t>(velocity) << 16;
}
constexpr uint32_t noteOff(int midiChannel, int key = 60) {
    return 0x80u | static_cast<uint32_t>(midiChannel) | static_cast<uint32_t>(key) << 8;
}

// A root mixer with a stereo output pair, rendered block by block into growing left and right
// recordings.
struct Console {
    EngineContext context;
    std::unique_ptr<RootMixer> root{static_cast<RootMixer*>(createRootMixer(context, nullptr))};
    AlignedArray<float> storage{2 * RENDER_BLOCK};
    float* outputs[2] = {storage.data(), storage.data() + RENDER_BLOCK};
    std::vector<float> left;
    std::vector<float> right;

    // A channel strip at full volume, centre pan, always processed, playing a new tone.
    TestTone& strip(int channel, int outputChannels = 1, double amplitude = 1.0,
                    double frequency = 0.0) {
        ChannelUnit& unit = root->channel(channel);
        setParams(unit, {{ChannelUnit::PARAM_VOLUME, 1000}});
        TestTone& tone = addTone(unit, 1);
        tone.channels = outputChannels;
        tone.amplitude = amplitude;
        tone.frequency = frequency;
        unit.setInstrument(&tone);
        return tone;
    }

    void renderRoot(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            processInFrame(*root, nullptr, outputs, 0);
            record();
        }
    }

    // One channel on its own, added into cleared blocks the way the root runs it.
    void renderChannel(ChannelUnit& channel, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            std::fill(storage.data(), storage.data() + 2 * RENDER_BLOCK, 0.0f);
            processInFrame(channel, nullptr, outputs, ChannelUnit::MIX_MODE);
            record();
        }
    }

    void record() {
        left.insert(left.end(), outputs[0], outputs[0] + RENDER_BLOCK);
        right.insert(right.end(), outputs[1], outputs[1] + RENDER_BLOCK);
    }
};

}  // namespace lantern::test
