#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "instrument_rig.h"
#include "instruments/patch_bus_instrument.h"
#include "instruments/subtractive_instrument.h"
#include "support/allocation_counter.h"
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

// All four oscillators with pulse thresholds, sweeps and a sync, both filters driven, glide,
// bends and a route from the velocity.
void busySubtractivePatch(SubtractiveRig& rig) {
    for (int j = 0; j < 4; ++j) {
        rig.set(SUB_WAVEFORM + j, j % 3);
        rig.set(SUB_OSC_LEVEL + j, 100);
        rig.set(SUB_OSC_COARSE + j, 7 * j);
        rig.set(SUB_PULSE_THRESHOLD + j, 2500 * j);
        rig.set(SUB_SWEEP + j, 30);
        rig.set(SUB_SWEEP_DECAY + j, 100);
    }
    rig.set(SUB_SYNC + 1, 1);
    for (int f = 0; f < 2; ++f) {
        rig.set(SUB_CUTOFF + f, 600);
        rig.set(SUB_RESONANCE + f, 800);
        rig.set(SUB_CUTOFF_ENVELOPE + f, 300);
        rig.set(SUB_DRIVE + f, 50);
        rig.set(SUB_LOW_AMOUNT + f, 700);
        rig.set(SUB_BAND_AMOUNT + f, 300);
    }
    rig.set(SUB_GLIDE_TIME, 50);
    rig.set(SUB_BEND_UP, 200);
    rig.set(SUB_BEND_STEP_UP, 100);
    rig.set(SUB_PAN_1, -500);
    rig.set(SUB_PAN_2, 500);
    rig.set(SUB_POLYPHONY, 32);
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
    const std::pair<int, int> patch[] = {
        {PATCH_OSC1_RATE_A, BUS_ONE},
        {PATCH_OSC1_RATE_A + 1, BUS_KEY_FREQUENCY},
        {PATCH_OSC1_RATE_AMOUNT_A, 284},
        {PATCH_OSC2_RATE_A, BUS_OSCILLATOR_1},
        {PATCH_OSC2_RATE_A + 1, BUS_ENVELOPE_1 + 1},
        {PATCH_OSC2_RATE_AMOUNT_A, 20},
        {PATCH_OSC2_RATE_B, BUS_ONE},
        {PATCH_OSC2_RATE_B + 1, BUS_KEY_FREQUENCY},
        {PATCH_OSC2_RATE_AMOUNT_B, 568},
        {PATCH_FREQUENCY_SCALE, 10000},
        {PATCH_OSC1_LEVEL_MOD, BUS_ONE},
        {PATCH_OSC1_LEVEL, 400},
        {PATCH_RING_LEVEL_MOD, BUS_ENVELOPE_1 + 2},
        {PATCH_RING_LEVEL, 300},
        {PATCH_OSC2_LEVEL_MOD, BUS_ONE},
        {PATCH_OSC2_LEVEL, 200},
        {PATCH_EXTRA_1, BUS_FILTERED_NOISE},
        {PATCH_EXTRA_1 + 1, BUS_ENVELOPE_1 + 1},
        {PATCH_EXTRA_1_LEVEL, 500},
        {PATCH_EXTRA_2, BUS_SAMPLE_AND_HOLD},
        {PATCH_EXTRA_2 + 1, BUS_ONE},
        {PATCH_EXTRA_2_LEVEL, 100},
        {PATCH_MIX_GAIN_MOD, BUS_ONE},
        {PATCH_MIX_GAIN_MOD + 1, BUS_VELOCITY},
        {PATCH_MIX_GAIN, 1500},
        {PATCH_OUTPUT_GAIN_MOD_1, BUS_ENVELOPE_1},
        {PATCH_OUTPUT_GAIN_MOD_2, BUS_ONE},
        {PATCH_OUTPUT_GAIN_MOD_3, BUS_ONE},
        {PATCH_OUTPUT_GAIN, 800},
        {PATCH_AMPLITUDE_ENVELOPE, 1},
        {PATCH_NOISE_FILTER_MODE, FILTER_BAND_PASS},
        {PATCH_NOISE_CUTOFF, 200},
        {PATCH_NOISE_RESONANCE, 600},
        {PATCH_CUTOFF_ENVELOPE, 1},
        {PATCH_CUTOFF_ENVELOPE_AMOUNT, 300},
        {PATCH_HOLD_PERIOD, 50},
        {PATCH_HOLD_SOURCE, BUS_NOISE},
        {PATCH_POLYPHONY, 16},
    };
    for (auto [param, value] : patch)
        rig.set(param, value);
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
