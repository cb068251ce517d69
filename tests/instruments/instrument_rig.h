#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/envelope_unit.h"
#include "engine/unit_type_table.h"
#include "instruments/poly_instrument.h"
#include "runtime/memory.h"

namespace lantern::test {

// Envelope points in milliseconds and thousandths of full scale.
inline void setEnvelope(EnvelopeUnit& definition, std::vector<StoredEnvelopePoint> points,
                        uint32_t sustainWord = EnvelopeRecord::NO_SUSTAIN, uint32_t mode = 0) {
    EnvelopeRecord record;
    record.modeWord = mode;
    record.sustainWord = sustainWord;
    record.points = std::move(points);
    definition.setRecord(std::move(record));
}

// Stands for the root mixer above an instrument: answers the tree-wide settings (0 global
// transpose in semitones, 1 global fine tune in cents).
struct RootStub : Unit {
    explicit RootStub(EngineContext& context) : Unit(context, nullptr, 0) { initialize(); }
    int queryRootSetting(int k) override { return k >= 0 && k < 5 ? settings[k] : 0; }
    int settings[5] = {};
};

// An instrument made by its factory under a root and driven the way its channel drives it:
// events, then per block the modulation update and the process call.
template <typename Instrument>
struct InstrumentRig {
    explicit InstrumentRig(UnitFactory factory)
        : instrument(static_cast<Instrument*>(factory(context, root.get()))) {}

    void set(int param, int32_t value) { instrument->params.loadValue(param, value); }
    void send(int status, int d1, int d2) {
        instrument->handleEvent(static_cast<uint32_t>(status | d1 << 8 | d2 << 16), 0);
    }
    void noteOn(int key, int velocity = 100) { send(0x90, key, velocity); }
    void noteOff(int key, int velocity = 0) { send(0x80, key, velocity); }

    int block() {
        instrument->updateModulation(true, nullptr, 0.0f);
        float* outputs[] = {left.data(), right.data()};
        return processInFrame(*instrument, nullptr, outputs, 0);
    }
    // Renders blocks and appends them to `leftOut` and `rightOut`.
    void render(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            block();
            leftOut.insert(leftOut.end(), left.data(), left.data() + RENDER_BLOCK);
            rightOut.insert(rightOut.end(), right.data(), right.data() + RENDER_BLOCK);
        }
    }
    // Renders about `seconds` of audio into fresh output vectors.
    void renderSeconds(double seconds) {
        leftOut.clear();
        rightOut.clear();
        render(static_cast<int>(seconds * 44100.0 / RENDER_BLOCK) + 1);
    }

    EngineContext context;
    std::unique_ptr<RootStub> root = std::make_unique<RootStub>(context);  // owns the instrument
    Instrument* instrument;
    AlignedArray<float> left{RENDER_BLOCK};
    AlignedArray<float> right{RENDER_BLOCK};
    std::vector<float> leftOut;
    std::vector<float> rightOut;
};

}  // namespace lantern::test
