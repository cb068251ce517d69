/*
 * Tests processChain, which runs a fixed array of ProcessingUnit slots in series over a pair of
 * channel blocks and returns the channel count of the result. Each case builds a ProbeEffect with
 * chosen input and output widths and a write pattern, fills ChainBlocks with 1 on the left and 3
 * on the right, and checks the returned count, how often the probe ran and the samples left in
 * current. A unit that writes its output can leave current pointing at the spare pair from other.
 * Every adaptation case also checks that the EngineContext has no slots in use afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "mixer/unit_chain.h"
#include "mixer_test_units.h"

namespace lantern {
namespace {

using test::ProbeEffect;

// Marks a right channel that a case does not check; the test skips it through std::isnan, because
// NaN compares unequal to every value, itself included.
constexpr float UNCHECKED = std::numeric_limits<float>::quiet_NaN();

// A signal of 1.0 on the left and 3.0 on the right, and a spare pair holding garbage.
struct ChainBlocks {
    // Four blocks of RENDER_BLOCK floats in one aligned allocation: the signal pair first, then
    // the spare pair.
    AlignedArray<float> storage{4 * RENDER_BLOCK};
    float* current[2];
    float* other[2];

    ChainBlocks() {
        float* const blocks[4] = {storage.data(), storage.data() + RENDER_BLOCK,
                                  storage.data() + 2 * RENDER_BLOCK,
                                  storage.data() + 3 * RENDER_BLOCK};
        // -99 in the spare pair makes any result read from a block the chain never wrote stand out
        // from every doubled or tripled value.
        const float fills[4] = {1.0f, 3.0f, -99.0f, -99.0f};
        for (int k = 0; k < 4; ++k)
            std::fill(blocks[k], blocks[k] + RENDER_BLOCK, fills[k]);
        current[0] = blocks[0];
        current[1] = blocks[1];
        other[0] = blocks[2];
        other[1] = blocks[3];
    }
};

// in and out set the channel widths the probe declares, and writes chooses when it writes its
// output.
std::unique_ptr<ProbeEffect> makeProbe(EngineContext& context, int in, int out,
                                       ProbeEffect::Writes writes = ProbeEffect::ALWAYS) {
    std::unique_ptr<ProbeEffect> probe(
        static_cast<ProbeEffect*>(test::createProbeEffect(context, nullptr)));
    probe->in = in;
    probe->out = out;
    probe->writes = writes;
    return probe;
}

// One row per case: the chain's input channel count, the probe's widths and write pattern, then
// the expected channel count, left and right values and number of probe calls.
struct AdaptationCase {
    const char* name;
    int channels;
    int in;
    int out;
    ProbeEffect::Writes writes;
    int expectedChannels;
    float left;
    float right;
    int calls;
};

// The probe doubles what it reads; left starts at 1, right at 3.
const AdaptationCase ADAPTATION_CASES[] = {
    {"stereo through a mono unit", 2, 1, 1, ProbeEffect::ALWAYS, 2, 2.0f, 6.0f, 2},
    {"stereo through a mono unit writing only the right", 2, 1, 1, ProbeEffect::ONLY_ON_CHANNEL_1,
     2, 1.0f, 6.0f, 2},
    {"mono through a stereo unit", 1, 2, 2, ProbeEffect::ALWAYS, 2, 2.0f, 2.0f, 1},
    {"mono through a stereo unit writing nothing", 1, 2, 2, ProbeEffect::NEVER, 1, 1.0f, UNCHECKED,
     1},
    {"stereo through mono in, stereo out", 2, 1, 2, ProbeEffect::ALWAYS, 2, 4.0f, 4.0f, 1},
    {"stereo through mono in, stereo out writing nothing", 2, 1, 2, ProbeEffect::NEVER, 2, 2.0f,
     2.0f, 1},
    {"stereo through a stereo unit writing nothing", 2, 2, 2, ProbeEffect::NEVER, 2, 1.0f, 3.0f, 1},
    {"mono through mono in, stereo out", 1, 1, 2, ProbeEffect::ALWAYS, 2, 2.0f, 2.0f, 1},
    {"stereo through stereo in, mono out", 2, 2, 1, ProbeEffect::ALWAYS, 1, 2.0f, UNCHECKED, 1},
    {"mono into a stereo-in mono-out unit is skipped", 1, 2, 1, ProbeEffect::ALWAYS, 1, 1.0f,
     UNCHECKED, 0},
    {"a three-channel unit is skipped", 2, 3, 3, ProbeEffect::ALWAYS, 2, 1.0f, 3.0f, 0},
};

TEST(UnitChain, AdaptsMonoAndStereoBetweenUnits) {
    for (const AdaptationCase& c : ADAPTATION_CASES) {
        SCOPED_TRACE(c.name);
        EngineContext context;
        auto probe = makeProbe(context, c.in, c.out, c.writes);
        // Only slot 0 holds a unit; the other seven are null, and all 8 are passed to
        // processChain.
        ProcessingUnit* units[8] = {probe.get()};
        ChainBlocks b;

        EXPECT_EQ(processChain(units, 8, c.channels, b.current, b.other), c.expectedChannels);
        EXPECT_EQ(probe->calls, c.calls);
        EXPECT_FLOAT_EQ(b.current[0][0], c.left);
        EXPECT_FLOAT_EQ(b.current[0][RENDER_BLOCK - 1], c.left);
        if (!std::isnan(c.right)) {
            EXPECT_FLOAT_EQ(b.current[1][RENDER_BLOCK - 1], c.right);
        }
        // Two calls mean the mono unit ran once per side of a stereo signal, as in the first case,
        // where left 1 becomes 2 and right 3 becomes 6; the probe records each call's channel, so
        // left must come first.
        if (c.calls == 2) {
            EXPECT_EQ(probe->callChannels[0], 0);
            EXPECT_EQ(probe->callChannels[1], 1);
        }
        EXPECT_EQ(context.slotsInUse(), 0);
    }
}

TEST(UnitChain, RunsSlotsInSeriesSkippingEmptyAndSwitchedOffOnes) {
    EngineContext context;
    auto off = makeProbe(context, 1, 1);
    auto doubler = makeProbe(context, 1, 1);
    auto tripler = makeProbe(context, 1, 1);
    tripler->gain = 3.0f;
    off->enableParam = 0;  // its parameter 0 is 0: switched off
    ProcessingUnit* units[8] = {nullptr, off.get(), doubler.get(), nullptr, tripler.get()};

    ChainBlocks b;
    float* const spare = b.other[0];
    // A count of 2 visits only the null slot and the switched-off probe, so the signal is
    // unchanged.
    EXPECT_EQ(processChain(units, 2, 1, b.current, b.other), 1);  // only the first two slots
    EXPECT_EQ(off->calls, 0);
    EXPECT_FLOAT_EQ(b.current[0][0], 1.0f);

    // A count of 3 reaches the doubler, whose output lands in a spare block that the chain then
    // exchanges into current.
    EXPECT_EQ(processChain(units, 3, 1, b.current, b.other), 1);
    EXPECT_EQ(b.current[0], spare);  // taken over by exchange, not copied
    EXPECT_FLOAT_EQ(b.current[0][0], 2.0f);

    // Setting parameter 0 to 1 switches the first probe back on for the next run.
    off->params.loadValue(0, 1);
    EXPECT_EQ(processChain(units, 8, 1, b.current, b.other), 1);
    EXPECT_EQ(off->calls, 1);
    // The block already holds 2 from the previous run; off, doubler and tripler then give 2 × 2 ×
    // 2 × 3 = 24.
    EXPECT_FLOAT_EQ(b.current[0][5], 2.0f * 2.0f * 2.0f * 3.0f);
}

}  // namespace
}  // namespace lantern
