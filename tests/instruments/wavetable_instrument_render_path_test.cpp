/*
 * Stress tests for the wavetable instrument's render path. RANGES and Draw set every parameter to
 * random values across its stored range, playRandomly plays notes, pedal and bends between blocks,
 * and busyModulation adds looping and held envelopes and routes from each control source. One test
 * requires every block to be finite, free of heap allocation and often audible. The other replays
 * the same seeded session through a subclass that renders voices one at a time and requires
 * bit-identical output.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/random.h"
#include "instrument_rig.h"
#include "instruments/wavetable_instrument.h"
#include "support/allocation_counter.h"
#include "support/measure.h"

namespace lantern {
namespace {

using Rig = test::InstrumentRig<WavetableInstrument>;

// Stored values (thousandths for float parameters) across each parameter's documented range.
struct Range {
    // first is the id of the first parameter and count the number of consecutive ids that share
    // the inclusive range lo..hi.
    int first;
    int count;
    int64_t lo, hi;
};
constexpr Range RANGES[] = {
    {WT_FINE_TUNE, 1, -1200, 1200},
    {WT_COARSE_TUNE, 1, -48, 48},
    {WT_DETUNE_SEED, 1, INT32_MIN, INT32_MAX},
    {WT_DETUNE, 1, -12000, 12000},
    {WT_RANDOM_DETUNE, 1, 0, 12000},
    {WT_GLIDE_TIME, 1, 0, 2000},
    {WT_BEND_DOWN, 2, -2400, 2400},
    {WT_BEND_STEP_DOWN, 2, 0, 1200},
    {WT_MASTER_LEVEL, 1, 0, 2000},
    {WT_OSC_LEVEL, 7, -1000, 1000},  // the oscillators, the ring products and the noise
    {WT_NOISE_LOW, 3, -1000, 1000},
    {WT_NOISE_FREQUENCY, 1, 0, 2000},
    {WT_NOISE_DAMPING, 1, 0, 1000},
    {WT_INTERPOLATION, 3, 0, 3},
    {WT_WAVETABLE, 3, 0, 137},
    {WT_OSC_COARSE, 3, -48, 48},
    {WT_OSC_FINE, 3, -100, 100},
    {WT_PHASE_OFFSET, 3, -1000, 1000},
    {WT_SUB_LEVEL, 3, 0, 1000},
    {WT_RESOLUTION_SHIFT, 3, 0, 11},
    {WT_MODULATION, 3, -1000, 1000},
    {WT_SELF_FEEDBACK, 3, -1000, 1000},
    {WT_FILTER_MODE, 2, 0, 4},
    {WT_FILTER_GAIN, 2, 0, 2000},
    {WT_FILTER_CUTOFF, 2, 0, 1000},
    {WT_FILTER_KEY_TRACKING, 2, -1000, 1000},
    {WT_FILTER_RESONANCE, 2, 0, 1000},
    {WT_FILTER_THIRD, 2, 0, 1000},
    {WT_FILTER_COMPENSATION, 2, 0, 1000},
    {WT_FILTER_ROUTING, 1, 0, 4},
    {WT_FILTER_LINKS, 1, 0, 127},
    {WT_LFO_PER_VOICE, 2, 0, 1},
    {WT_LFO_WAVETABLE, 2, 0, 137},
    {WT_LFO_RATE, 2, -8000, 20000},
    {WT_MIX_FEEDBACK, 1, -5000, 5000},
    {WT_FEEDBACK_PHASE, 3, -1000, 1000},
    {WT_UNISON_COUNT, 3, 0, 7},
    {WT_UNISON_SPREAD, 3, 0, 2000},
    {WT_STEREO, 1, 0, 1},
    {WT_STEREO_DETUNE, 1, -12000, 12000},
    {WT_RESET_PHASES, 1, 0, 1},
    {WT_VOICE_MODE, 1, 0, 6},
    {WT_POLYPHONY, 1, 1, 32},
    {WT_STEAL_POLICY, 1, 0, 3},
    {WT_WARP, 3, -4999, 14999},
};

// Integers from the engine's generator, built from the upper halves of its steps (the low
// bits of a power-of-two congruential generator repeat with short periods).
struct Draw {
    uint32_t seed;
    // Three successive generator outputs each contribute their upper 16 bits, building a 48-bit
    // value that is reduced modulo the range size. For 0..3 the result is wide % 4. For the full
    // int32 range, 2^48 is a multiple of 2^32, so every value is equally likely.
    int64_t operator()(int64_t lo, int64_t hi) {
        uint64_t wide = 0;
        for (int part = 0; part < 3; ++part)
            wide = wide << 16 | advanceSeed(seed) >> 16;
        return lo + static_cast<int64_t>(wide % static_cast<uint64_t>(hi - lo + 1));
    }
};

// Builds a route from source to target whose result is kept within rangeMin..rangeMax, in the
// target's stored units. Amount and signal gain are fixed for every route.
ModRoute route(int source, int target, int rangeMin, int rangeMax) {
    ModRoute r;
    r.source = source;
    r.amount = CONTROL_ONE;
    r.target = target;
    r.signalGain = 10000;
    r.rangeMin = rangeMin;
    r.rangeMax = rangeMax;
    return r;
}

// Returns false at the first NaN or infinity in one block.
bool finite(const float* block) {
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        if (!std::isfinite(block[i])) return false;
    }
    return true;
}

// Envelopes that loop, hold and rise, and routes from every published source.
void busyModulation(Rig& rig) {
    rig.context.tempo = 137.0f;
    test::setEnvelope(rig.instrument->envelopeDefinition(0),
                      {{0, 0, SHAPE_LINEAR},
                       {5, 1000, SHAPE_EXPONENTIAL_APPROACH},
                       {60, 500, SHAPE_LINEAR},
                       {120, 0, 0}},
                      2);
    test::setEnvelope(rig.instrument->envelopeDefinition(1),
                      {{0, 1000, SHAPE_CONSTANT_RATIO}, {80, 10, 0}});
    test::setEnvelope(rig.instrument->envelopeDefinition(2),
                      {{0, 0, SHAPE_LINEAR}, {10, 1000, SHAPE_LINEAR}, {20, 0, 0}}, 0x00000001,
                      ENVELOPE_LOOP);
    test::setEnvelope(rig.instrument->envelopeDefinition(3),
                      {{0, -1000, SHAPE_EXPONENTIAL_RISE}, {30, 1000, SHAPE_HOLD}, {40, 0, 0}}, 1,
                      ENVELOPE_RELEASE_TO_SUSTAIN);
    // The routes are added here, before the test's allocation counter exists, so their growth is
    // not counted.
    auto& routes = rig.instrument->controls.routes;
    routes.push_back(route(WT_CONTROL_LFO, WT_FILTER_CUTOFF, 0, 1000));
    routes.push_back(route(WT_CONTROL_LFO + 1, WT_OSC_FINE + 1, -50, 50));
    routes.push_back(route(WT_CONTROL_ENVELOPE + 1, WT_MODULATION + 1, -800, 800));
    routes.push_back(route(WT_CONTROL_ENVELOPE + 2, WT_FILTER_CUTOFF + 1, 0, 1000));
    routes.push_back(route(WT_CONTROL_ENVELOPE + 3, WT_UNISON_SPREAD, 0, 2000));
    routes.push_back(route(WT_CONTROL_PITCH, WT_FILTER_RESONANCE, 0, 1000));
}

// Random settings across their ranges, changed while voices sound, with notes, steals, the
// pedal and bends; `afterBlock(channels)` sees every block.
template <typename AfterBlock>
void playRandomly(Rig& rig, AfterBlock afterBlock) {
    // A fixed seed makes every session replay the same settings and events, which the comparison
    // test relies on.
    Draw draw{20240611u};
    // 60 episodes of 8 steps of 3 blocks give 1440 blocks. Each step strikes a key from 24 to 108
    // and bends the pitch. One step in 4 (on average) also releases a random key, and one in 6
    // moves the sustain pedal (controller 64).
    for (int episode = 0; episode < 60; ++episode) {
        for (const Range& range : RANGES) {
            for (int i = 0; i < range.count; ++i)
                rig.set(range.first + i, static_cast<int32_t>(draw(range.lo, range.hi)));
        }
        for (int step = 0; step < 8; ++step) {
            rig.noteOn(static_cast<int>(draw(24, 108)), static_cast<int>(draw(1, 127)));
            if (draw(0, 3) == 0) rig.noteOff(static_cast<int>(draw(24, 108)));
            if (draw(0, 5) == 0) rig.send(0xB0, 64, static_cast<int>(draw(0, 127)));
            rig.send(0xE0, static_cast<int>(draw(0, 127)), static_cast<int>(draw(0, 127)));
            for (int b = 0; b < 3; ++b)
                afterBlock(rig.block());
        }
        // Each episode ends by releasing every key it could have struck.
        for (int key = 24; key <= 108; ++key)
            rig.noteOff(key);
    }
}

// Routes from every published source under random settings: every block is finite and none
// allocates.
TEST(WavetableInstrumentRenderPath, RandomSettingsRenderFiniteAudioWithoutAllocating) {
    Rig rig(createWavetableInstrument);
    busyModulation(rig);
    int blocks = 0, nonFinite = 0, sounding = 0;
    // The counter starts after the rig and routes are built, so only the session itself is
    // counted.
    test::AllocationCounter allocations;
    playRandomly(rig, [&](int channels) {
        ++blocks;
        // The right block is checked only when the block reports two channels.
        if (!finite(rig.left.data()) || (channels == 2 && !finite(rig.right.data()))) ++nonFinite;
        if (channels != 0 &&
            test::peak(std::span<const float>(rig.left.data(), RENDER_BLOCK)) > 1e-3)
            ++sounding;
    });
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(nonFinite, 0) << "of " << blocks << " blocks";
    // At least a quarter of the blocks must be audible, so the finite and allocation checks are
    // not met by silence alone.
    EXPECT_GT(sounding, blocks / 4);
}

// Renders its voices one after the other, each through all its filters before the next starts.
struct OneByOneInstrument : WavetableInstrument {
    using WavetableInstrument::WavetableInstrument;
    void renderVoiceList(Voice* const* voices, int count, float* const* inputs,
                         float* const* outputs) override {
        // Calls the base PolyInstrument rendering rather than WavetableInstrument's own override.
        PolyInstrument::renderVoiceList(voices, count, inputs, outputs);
    }
};

// The instrument runs the filters of several voices side by side in vector lanes; under the
// random session above that gives the bits of rendering the voices one by one.
TEST(WavetableInstrumentRenderPath, VoicesFilteredTogetherSoundAsRenderedOneByOne) {
    // Runs the same seeded session on an instrument from the given factory and collects each
    // block's left samples, then its right samples when there are two channels.
    const auto session = [](UnitFactory factory) {
        Rig rig(factory);
        busyModulation(rig);
        std::vector<float> out;
        playRandomly(rig, [&](int channels) {
            out.insert(out.end(), rig.left.data(), rig.left.data() + RENDER_BLOCK);
            if (channels == 2)
                out.insert(out.end(), rig.right.data(), rig.right.data() + RENDER_BLOCK);
        });
        return out;
    };
    const std::vector<float> together = session(createWavetableInstrument);
    const std::vector<float> oneByOne =
        session(&createUnitOf<OneByOneInstrument, TYPE_WAVETABLE, CATEGORY_INSTRUMENT, -1>);
    ASSERT_EQ(together.size(), oneByOne.size());
    // Bit patterns are compared, so even a sign-of-zero or NaN-payload difference fails.
    for (size_t i = 0; i < together.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(together[i]), std::bit_cast<uint32_t>(oneByOne[i]))
            << "sample " << i;
}

}  // namespace
}  // namespace lantern
