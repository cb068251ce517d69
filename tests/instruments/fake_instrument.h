#pragma once

#include <memory>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/unit_type_table.h"
#include "instruments/poly_instrument.h"
#include "runtime/memory.h"

namespace lantern::test {

// A voice whose sound is its note number as a constant on output 0, so a rendered block tells
// which notes sounded and how each was faded.
struct FakeVoice : Voice {
    using Voice::Voice;

    int reset() override {
        ++resets;
        return Voice::reset();
    }
    int start(int kind) override {
        lastStartKind = kind;
        return Voice::start(kind);
    }
    int render(float* const*, float* const* outputs) override {
        seenPressure = owner.controls.getControl(CONTROL_KEY_PRESSURE);
        for (int i = 0; i < RENDER_BLOCK; ++i)
            outputs[0][i] += static_cast<float>(note);
        if (endDuringRender) {
            endDuringRender = false;
            finish();
        }
        return 1;
    }

    int resets = 0;
    int lastStartKind = 0;
    float seenPressure = -1.0f;    // the key pressure the voice's routes saw at its last render
    bool endDuringRender = false;  // as if its amplitude envelope ended in the next render
};

// Parameters 0, 1, 2: voice mode, polyphony, steal policy. Four voices.
struct FakeInstrument : PolyInstrument {
    static constexpr int POOL = 4;

    FakeInstrument(EngineContext& context, Unit* parent)
        : PolyInstrument(context, parent, 0, POOL, {0, 1, 2}) {
        params.resizeParams(3);
    }
    std::unique_ptr<Voice> createVoice() override { return std::make_unique<FakeVoice>(*this); }
};

// An instrument with its output block, driven the way a channel drives it.
struct FakeRig {
    explicit FakeRig(int mode = VOICE_MODE_POLY, int limit = FakeInstrument::POOL,
                     int policy = STEAL_NEWEST) {
        setParams(mode, limit, policy);
    }

    void setParams(int mode, int limit, int policy) {
        instrument->params.loadValue(0, mode);
        instrument->params.loadValue(1, limit);
        instrument->params.loadValue(2, policy);
    }
    void send(int status, int d1, int d2) {
        instrument->handleEvent(static_cast<uint32_t>(status | d1 << 8 | d2 << 16), 0);
    }
    void noteOn(int key, int velocity = 100) { send(0x90, key, velocity); }
    void noteOff(int key, int velocity = 0) { send(0x80, key, velocity); }
    int block() {
        instrument->updateModulation(true, nullptr, 0.0f);
        float* outputs[] = {out.data()};
        return processInFrame(*instrument, nullptr, outputs, 0);
    }
    FakeVoice* voiceOf(int key) { return static_cast<FakeVoice*>(instrument->keyState(key).voice); }
    FakeVoice& pooled(int i) { return static_cast<FakeVoice&>(instrument->voice(i)); }

    EngineContext context;
    std::unique_ptr<FakeInstrument> instrument{static_cast<FakeInstrument*>(
        createUnitOf<FakeInstrument, 99, CATEGORY_INSTRUMENT, -1>(context, nullptr))};
    AlignedArray<float> out{RENDER_BLOCK};
};

}  // namespace lantern::test
