/*
 * Checks every effect type listed in EFFECTS through its factory: category, enable parameter,
 * flags, parameter count and channel counts, plus how the modulation stereo parameter sets its
 * channel count. A fuzz test feeds extreme and random parameters, tempos, changes during playback
 * and three kinds of signal, then requires finite output. A last test requires processing to
 * allocate nothing. Buffers and processBlock feed a unit the way a chain does, calling a stereo
 * unit once per block and a mono unit once per channel.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/render_block.h"
#include "effect_harness.h"
#include "effects/modulation_unit.h"
#include "runtime/memory.h"
#include "support/allocation_counter.h"

namespace lantern {
namespace {

// Parameters that choose a behaviour (mode, curve, filter type) rather than set a level, with
// the number of choices; random trials pick these mostly among their choices.
struct Selector {
    // An inclusive range of parameter indexes that share the same number of choices.
    int first, last;  // parameter indexes
    int32_t choices;
};

struct EffectType {
    int32_t typeId;
    int paramCount;
    // inputs is what inputChannels(2) returns and outputs what outputChannels() returns.
    int inputs, outputs;  // offered a stereo signal, with every parameter 0
    std::vector<Selector> selectors;
};

// For example, modulation (62) has 15 parameters, with 5 modes at index 1, 25 stage types at index
// 2 and 2 stereo choices at index 13.
const EffectType EFFECTS[] = {
    {27, 9, 2, 2, {{1, 1, 3}}},                            // dynamics: detector
    {29, 20, 2, 2, {{1, 1, 2}, {4, 7, 25}}},               // equalizer: topology, stage types
    {25, 24, 1, 1, {{5, 5, 14}}},                          // distortion: curve
    {28, 11, 2, 2, {}},                                    // stereo delay
    {31, 5, 2, 2, {}},                                     // reverb
    {62, 15, 1, 1, {{1, 1, 5}, {2, 2, 25}, {13, 13, 2}}},  // modulation: mode, stages, stereo
};

std::unique_ptr<ProcessingUnit> makeUnit(EngineContext& context, int32_t typeId) {
    return test::makeEffect<ProcessingUnit>(context, typeId);
}

TEST(EffectUnits, FactoriesBuildSwitchableEffectsWithTheirChannelCounts) {
    EngineContext context;
    for (const EffectType& e : EFFECTS) {
        auto unit = makeUnit(context, e.typeId);
        ASSERT_NE(unit, nullptr) << e.typeId;
        EXPECT_EQ(unit->typeId, e.typeId);
        EXPECT_EQ(unit->category, CATEGORY_EFFECT);
        // Parameter 0 switches each effect on; the fuzz test relies on this when it forces
        // parameter 0 to 1000.
        EXPECT_EQ(unit->enableParameterIndex(), 0) << e.typeId;
        EXPECT_EQ(unit->flags, PROCESSING) << e.typeId;
        EXPECT_EQ(unit->params.count(), e.paramCount) << e.typeId;
        EXPECT_EQ(unit->inputChannels(2), e.inputs) << e.typeId;
        EXPECT_EQ(unit->outputChannels(), e.outputs) << e.typeId;
    }
    // The modulation effect's channel count follows its stereo parameter; other values give a
    // count that no chain places.
    auto mod = makeUnit(context, 62);
    // Stereo 1 gives two channels. Stereo 2 and INT_MAX give 0, a count no chain places, while the
    // table row shows one channel at the default of 0.
    for (auto [stereo, channels] : {std::pair{1, 2}, std::pair{2, 0}, std::pair{INT_MAX, 0}}) {
        mod->params.loadValue(ModulationUnit::STEREO, stereo);
        EXPECT_EQ(mod->outputChannels(), channels) << stereo;
        EXPECT_EQ(mod->inputChannels(1), channels) << stereo;
    }
}

// Blocks for one process call, as a chain lends them.
struct Buffers {
    // Four separate blocks, so a unit's inputs and outputs never alias here.
    AlignedArray<float> blocks[4] = {
        AlignedArray<float>(RENDER_BLOCK), AlignedArray<float>(RENDER_BLOCK),
        AlignedArray<float>(RENDER_BLOCK), AlignedArray<float>(RENDER_BLOCK)};
    float* inputs[2] = {blocks[0].data(), blocks[1].data()};
    float* outputs[2] = {blocks[2].data(), blocks[3].data()};
};

// Runs one block the way a chain would: stereo units once, mono units once per channel.
void processBlock(ProcessingUnit& unit, Buffers& b) {
    // A unit that takes both offered channels is called once per block. Otherwise each side is
    // passed as a one-channel array starting at that side, with its channel index.
    if (unit.inputChannels(2) == 2) {
        processInFrame(unit, b.inputs, b.outputs, 0);
        return;
    }
    for (int channel = 0; channel < 2; ++channel)
        processInFrame(unit, b.inputs + channel, b.outputs + channel, channel);
}

TEST(EffectUnits, ExtremeAndRandomSettingsNeverProduceNanOrInfinity) {
    // Includes both integer limits and their halves, to reach overflow in the scaling of
    // thousandths.
    const int32_t extremes[] = {0,      1,       -1,      10,      -10,         500,
                                1000,   -1000,   1001,    2000,    24000,       -24000,
                                100000, -100000, INT_MAX, INT_MIN, INT_MAX / 2, INT_MIN / 2};
    // Zero, negative, tiny and near-float-max tempos, for parameters that follow the tempo.
    const float tempos[] = {120.0f, 0.0f, -30.0f, 1e-30f, 3e38f};
    std::mt19937 random(2024);
    // One third each: a listed extreme, a value in −2000..2000 (4001 values), or any 32-bit
    // pattern.
    auto anyValue = [&]() -> int32_t {
        switch (random() % 3) {
            case 0:
                return extremes[random() % std::size(extremes)];
            case 1:
                return static_cast<int32_t>(random() % 4001) - 2000;
            default:
                // Values above INT32_MAX wrap to negatives, since C++20, which these tests use for
                // std::numbers, defines the conversion as modular.
                return static_cast<int32_t>(random());
        }
    };
    Buffers buffers;
    for (const EffectType& e : EFFECTS) {
        for (int trial = 0; trial < 300; ++trial) {
            EngineContext context;
            context.tempo = tempos[random() % std::size(tempos)];
            auto unit = makeUnit(context, e.typeId);
            for (int p = 0; p < e.paramCount; ++p)
                unit->params.loadValue(p, anyValue());
            for (const Selector& selector : e.selectors) {
                for (int p = selector.first; p <= selector.last; ++p) {
                    // Three times in four a selector gets a valid choice, so most trials reach
                    // real modes while some keep out-of-range values.
                    if (random() % 4 != 0)
                        unit->params.loadValue(p,
                                               static_cast<int32_t>(random() % selector.choices));
                }
            }
            // Only an exact 0 is replaced. Any other value already stored in parameter 0 is kept.
            if (unit->params.getInt(0) == 0) unit->params.loadValue(0, 1000);
            // Across 300 trials the three signals each get 100.
            const int signal = trial % 3;  // noise, silence, impulses
            for (int block = 0; block < 48; ++block) {
                // Blocks 15, 31 and 47 change one random parameter through setValue while state is
                // live, unlike the loadValue calls used for setup.
                if (block % 16 == 15)
                    unit->params.setValue(static_cast<int>(random() % e.paramCount), anyValue());
                for (int side = 0; side < 2; ++side) {
                    for (int i = 0; i < RENDER_BLOCK; ++i) {
                        buffers.inputs[side][i] =
                            signal == 0   ? static_cast<float>(random() % 2001) / 1000.0f - 1.0f
                            : signal == 1 ? 0.0f
                                          : (i == 0 ? 1.0f : 0.0f);
                    }
                }
                processBlock(*unit, buffers);
                for (int side = 0; side < 2; ++side) {
                    for (int i = 0; i < RENDER_BLOCK; ++i) {
                        // Both output sides are checked on every block, even for a mono unit run
                        // once per channel.
                        ASSERT_TRUE(std::isfinite(buffers.outputs[side][i]))
                            << "type " << e.typeId << " trial " << trial << " block " << block;
                    }
                }
            }
        }
    }
}

TEST(EffectUnits, ProcessingABlockAllocatesNothing) {
    Buffers buffers;
    for (int side = 0; side < 2; ++side)
        std::fill_n(buffers.inputs[side], RENDER_BLOCK, 0.25f);
    for (const EffectType& e : EFFECTS) {
        EngineContext context;
        context.tempo = 120.0f;
        auto unit = makeUnit(context, e.typeId);
        // Settings that take the longest paths: partial mix, noise, tone filters, stages on.
        for (int p = 0; p < e.paramCount; ++p)
            unit->params.loadValue(p, 500);
        unit->params.loadValue(1, 1);
        // The counter starts after the unit is built, so only allocations during the four
        // processed blocks count.
        test::AllocationCounter counter;
        for (int block = 0; block < 4; ++block)
            processBlock(*unit, buffers);
        EXPECT_EQ(counter.count(), 0u) << "type " << e.typeId;
    }
}

}  // namespace
}  // namespace lantern
