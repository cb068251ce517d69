#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/envelope_unit.h"
#include "engine/unit_type_table.h"
#include "instruments/poly_instrument.h"
#include "runtime/memory.h"
#include "support/measure.h"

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

// 440 Hz (key 57) moved by `semitones`.
inline double semitonesAbove440(double semitones) {
    return 440.0 * std::pow(2.0, semitones / 12.0);
}

// Key 57 after key 69 glides down from 880 Hz when the glide time parameter is set, and starts
// at 440 Hz at once when it is 0. `patch` sets up a plain tone with a short release.
template <typename Instrument, typename Patch>
void expectGlideFromThePreviousNote(UnitFactory factory, Patch patch, int glideTimeParam) {
    for (int glide : {0, 100}) {
        InstrumentRig<Instrument> rig(factory);
        patch(rig);
        rig.set(glideTimeParam, glide);
        rig.noteOn(69);
        rig.render(100);
        rig.noteOff(69);
        rig.render(10);
        ASSERT_EQ(rig.instrument->inUse(), 0);
        rig.noteOn(57);
        rig.renderSeconds(0.5);
        const std::span<const float> out(rig.leftOut);
        const double early = dominantFrequency(out.first(1024), 400.0, 900.0);
        if (glide == 0) {
            EXPECT_LT(early, semitonesAbove440(0.5));
        } else {
            EXPECT_GT(early, semitonesAbove440(3.0));
        }
        const double settled =
            dominantFrequency(out.subspan(13000, 8192), 440.0 * 0.97, 440.0 * 1.03);
        EXPECT_NEAR(cents(settled, 440.0), 0.0, 0.5) << glide;
    }
}

}  // namespace lantern::test
