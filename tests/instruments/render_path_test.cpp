#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "instrument_rig.h"
#include "instruments/patch_bus_instrument.h"
#include "instruments/subtractive_instrument.h"
#include "support/allocation_counter.h"
#include "support/busy_patches.h"
#include "support/measure.h"

namespace lantern {
namespace {

// A route from the voice's velocity to a parameter, so every voice's render runs an evaluation.
ModRoute velocityRoute(int target, int rangeMin, int rangeMax) {
    ModRoute route;
    route.source = CONTROL_VOICE_VELOCITY;
    route.amount = CONTROL_ONE;
    route.target = target;
    route.signalGain = 10000;
    route.rangeMin = rangeMin;
    route.rangeMax = rangeMax;
    return route;
}

bool allFinite(const std::vector<float>& signal) {
    for (float x : signal) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

using SubtractiveRig = test::InstrumentRig<SubtractiveInstrument>;

// The busy patch, a route from the velocity to the cutoff and its envelopes.
void busySubtractivePatch(SubtractiveRig& rig) {
    test::loadBusySubtractivePatch(*rig.instrument, 32);
    rig.instrument->controls.routes.push_back(velocityRoute(SUB_CUTOFF, 300, 900));
    test::setEnvelope(rig.instrument->envelopeDefinition(0),
                      {{0, 0, SHAPE_LINEAR},
                       {5, 1000, SHAPE_EXPONENTIAL_APPROACH},
                       {100, 600, SHAPE_LINEAR},
                       {300, 0, 0}},
                      2);
    test::setEnvelope(rig.instrument->envelopeDefinition(1),
                      {{0, 1000, SHAPE_EXPONENTIAL_APPROACH}, {200, 0, 0}});
}

// A 32-note chord, then bends, pressure, releases, a retrigger and steals.
void playChord(SubtractiveRig& rig) {
    for (int key = 36; key < 36 + 32; ++key)
        rig.noteOn(key, 40 + key);
    rig.render(60);
    EXPECT_EQ(rig.instrument->inUse(), 32);
    rig.send(0xE0, 0, 100);
    rig.send(0xA0, 40, 90);
    for (int key = 36; key < 36 + 32; key += 2)
        rig.noteOff(key);
    rig.noteOn(37, 127);  // retrigger a held key and steal for new ones
    rig.noteOn(90, 100);
    rig.noteOn(91, 100);
    rig.render(140);
}

TEST(RenderPath, ThirtyTwoVoiceSubtractiveChordAllocatesNothing) {
    SubtractiveRig rig(createSubtractiveInstrument);
    busySubtractivePatch(rig);
    rig.leftOut.reserve(200 * RENDER_BLOCK);
    rig.rightOut.reserve(200 * RENDER_BLOCK);

    test::AllocationCounter allocations;
    playChord(rig);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_TRUE(allFinite(rig.leftOut));
    EXPECT_TRUE(allFinite(rig.rightOut));
    EXPECT_GT(test::peak(rig.leftOut), 0.05);
}

// Renders its voices one after the other, each alone in the lanes.
struct OneByOneSubtractive : SubtractiveInstrument {
    using SubtractiveInstrument::SubtractiveInstrument;
    void renderVoiceList(Voice* const* voices, int count, float* const* inputs,
                         float* const* outputs) override {
        PolyInstrument::renderVoiceList(voices, count, inputs, outputs);
    }
};

// The instrument renders up to sixteen voices side by side in vector lanes: with the sync
// source moved per voice by a route and oscillator 4 silent for a while, that gives the bits
// of rendering them one by one.
TEST(RenderPath, SubtractiveVoicesTogetherSoundAsRenderedOneByOne) {
    const auto session = [](UnitFactory factory) {
        SubtractiveRig rig(factory);
        busySubtractivePatch(rig);
        rig.set(SUB_OSC_LEVEL + 3, 0);
        rig.instrument->controls.routes.push_back(velocityRoute(SUB_SYNC + 2, 0, 4));
        playChord(rig);
        rig.set(SUB_OSC_LEVEL + 3, 300);
        rig.render(20);
        return std::pair(rig.leftOut, rig.rightOut);
    };
    const auto together = session(createSubtractiveInstrument);
    const auto oneByOne =
        session(&createUnitOf<OneByOneSubtractive, TYPE_SUBTRACTIVE, CATEGORY_INSTRUMENT, -1>);
    ASSERT_EQ(together.first.size(), oneByOne.first.size());
    for (size_t i = 0; i < together.first.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(together.first[i]),
                  std::bit_cast<uint32_t>(oneByOne.first[i]))
            << "left sample " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(together.second[i]),
                  std::bit_cast<uint32_t>(oneByOne.second[i]))
            << "right sample " << i;
    }
}

TEST(RenderPath, SixteenVoicePatchBusPatternAllocatesNothing) {
    test::InstrumentRig<PatchBusInstrument> rig(createPatchBusInstrument);
    test::loadBusyPatchBusPatch(*rig.instrument, 16);
    rig.instrument->controls.routes.push_back(velocityRoute(PATCH_NOISE_CUTOFF, 50, 500));
    test::setEnvelope(rig.instrument->envelopeDefinition(0),
                      {{0, 0, SHAPE_LINEAR}, {2, 1000, SHAPE_EXPONENTIAL_APPROACH}, {80, 0, 0}});
    test::setEnvelope(rig.instrument->envelopeDefinition(1),
                      {{0, 1000, SHAPE_CONSTANT_RATIO}, {50, 10, 0}});
    test::setEnvelope(rig.instrument->envelopeDefinition(2),
                      {{0, 0, SHAPE_LINEAR}, {10, 1000, SHAPE_LINEAR}, {20, 0, 0}}, 0x00000001,
                      ENVELOPE_LOOP);
    rig.leftOut.reserve(400 * RENDER_BLOCK);
    rig.rightOut.reserve(400 * RENDER_BLOCK);

    test::AllocationCounter allocations;
    for (int step = 0; step < 48; ++step) {
        for (int voice = 0; voice < 6; ++voice)
            rig.noteOn(36 + (step * 7 + voice * 5) % 48, 60 + voice * 10);
        rig.render(4);
        for (int key = 36; key < 84; ++key)
            rig.noteOff(key);
        rig.render(4);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_TRUE(allFinite(rig.leftOut));
    EXPECT_GT(test::peak(rig.leftOut), 0.05);
}

}  // namespace
}  // namespace lantern
