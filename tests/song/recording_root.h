#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"

namespace lantern::test {

// A stand-in root mixer for sequencer tests: it notes every message with the number of blocks
// rendered before it arrived and counts resets. It renders the index of each frame it has
// rendered on the left and a constant level on the right.
struct RecordingRoot : ProcessingUnit {
    struct Delivery {
        uint32_t message;
        int block;  // blocks rendered before the message arrived
    };

    RecordingRoot(EngineContext& context, Unit* parent) : ProcessingUnit(context, parent, 0) {
        params.resizeParams(2);
        // Recording must not allocate, or the render path would look as if it did.
        deliveries.reserve(1 << 16);
    }

    void handleEvent(uint32_t message, int) override { deliveries.push_back({message, blocks}); }
    void reset() override {
        ++resets;
        Unit::reset();
    }
    int inputChannels(int) override { return 0; }
    int outputChannels() override { return 2; }
    int process(float* const*, float* const* outputs, int) override {
        for (int i = 0; i < 128; ++i) {
            outputs[0][i] = static_cast<float>(blocks * 128 + i);
            outputs[1][i] = level;
        }
        ++blocks;
        return 1;
    }

    // The messages in order, without the block numbers.
    std::vector<uint32_t> messages() const {
        std::vector<uint32_t> m;
        for (const Delivery& d : deliveries)
            m.push_back(d.message);
        return m;
    }

    std::vector<Delivery> deliveries;
    int blocks = 0;
    int resets = 0;
    float level = 1.0f;
};

// A plain unit that is no root mixer (type 7).
struct PlainUnit : Unit {
    PlainUnit(EngineContext& context, Unit* parent) : Unit(context, parent, 0) {
        params.resizeParams(3);
    }
};

inline const UnitTypeTable& recordingTypes() {
    static const UnitTypeRow rows[] = {
        {TYPE_ROOT_MIXER, CATEGORY_ROOT_MIXER, &createUnitOf<RecordingRoot, 2, 0x1, -1>},
        {7, CATEGORY_EFFECT, &createUnitOf<PlainUnit, 7, 0x4, -1>},
    };
    static const UnitTypeTable table(rows);
    return table;
}

}  // namespace lantern::test
