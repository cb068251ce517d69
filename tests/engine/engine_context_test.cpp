/*
 * Tests EngineContext's scratch pool and shared values. Blocks are lent by acquireScratchBlock
 * inside frames that openFrame and closeFrame, or a ScratchScope, bracket. Closing a frame returns
 * only the blocks taken since it opened, so later requests reuse them lowest first. The pool
 * refuses requests with nullptr once its slots run out or a request exceeds SCRATCH_CAPACITY.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/render_block.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "test_units.h"

namespace lantern {
namespace {

TEST(EngineContext, StartsWithTheFixedRateAndNothingLent) {
    EngineContext c;
    EXPECT_EQ(c.sampleRate, 44100.0f);
    uint32_t bits;
    std::memcpy(&bits, &c.invSampleRate, 4);
    // The inverse rate is compared as raw bits to pin the exact float.
    EXPECT_EQ(bits, 0x37BE37C6u);
    EXPECT_EQ(c.slotsInUse(), 0);
}

TEST(EngineContext, ClosingAFrameReturnsItsBlocksLowestFirst) {
    EngineContext c;
    std::vector<float*> first;
    {
        ScratchScope frame(c);
        for (int i = 0; i < 3; ++i) {
            // The second argument asks for the block to be filled; here only the first block is
            // filled.
            float* p = c.acquireScratchBlock(128, i == 0);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            p[5] = 42.0f + i;
            first.push_back(p);
        }
        EXPECT_EQ(c.slotsInUse(), 3);
    }
    EXPECT_EQ(c.slotsInUse(), 0);
    ScratchScope frame(c);
    for (int i = 0; i < 3; ++i) {
        float* p = c.acquireScratchBlock(128, i == 2);
        EXPECT_EQ(p, first[i]);
        EXPECT_EQ(p[5], i == 2 ? TINY : 42.0f + i);  // contents kept unless filled
    }
}

TEST(EngineContext, InnerFramesFreeOnlyTheirOwnSlots) {
    EngineContext c;
    ScratchFrame outer, inner;
    c.openFrame(outer);
    float* kept = c.acquireScratchBlock(128, false);
    c.openFrame(inner);
    float* a = c.acquireScratchBlock(256, false);
    float* b = c.acquireScratchBlock(512, false);
    EXPECT_EQ(c.slotsInUse(), 3);
    c.closeFrame(inner);
    EXPECT_EQ(c.slotsInUse(), 1);
    float* again = c.acquireScratchBlock(128, false);
    // The outer frame's block stays lent, so the next request gets the lowest freed slot, the one
    // a had.
    EXPECT_NE(again, kept);
    EXPECT_EQ(again, a);
    (void)b;
    c.closeFrame(outer);
    EXPECT_EQ(c.slotsInUse(), 0);
}

TEST(EngineContext, ExhaustedPoolReturnsNullAndChangesNothing) {
    EngineContext c;
    ScratchScope frame(c);
    for (int i = 0; i < EngineContext::SCRATCH_SLOTS; ++i)
        ASSERT_NE(c.acquireScratchBlock(128, false), nullptr);
    EXPECT_EQ(c.slotsInUse(), 64);
    // A refused request, even with fill set, leaves the count at 64.
    EXPECT_EQ(c.acquireScratchBlock(128, true), nullptr);
    EXPECT_EQ(c.slotsInUse(), 64);
}

TEST(EngineContext, OversizedRequestsAreRefused) {
    EngineContext c;
    ScratchScope frame(c);
    EXPECT_EQ(c.acquireScratchBlock(EngineContext::SCRATCH_CAPACITY + 1, false), nullptr);
    EXPECT_EQ(c.slotsInUse(), 0);
}

TEST(EngineContext, GlobalValuesAreSharedByEveryUnit) {
    EngineContext c;
    auto a = test::makePlain(c);
    auto b = test::makePlain(c);
    a->controls.setControl(GLOBAL_CONTROL_BASE + 17, 0.75f);
    EXPECT_EQ(b->controls.getControl(GLOBAL_CONTROL_BASE + 17), 0.75f);
    // Index 17 above GLOBAL_CONTROL_BASE lands in globalValues[17], which every unit on this
    // context reads.
    EXPECT_EQ(c.globalValues[17], 0.75f);
}

struct Recorder : ProcessingUnit {
    Recorder(EngineContext& c, Unit* p) : ProcessingUnit(c, p, 0) {}
    // Records what the unit saw while its frame was open, since slotsInUse falls back to 0 once
    // processInFrame returns.
    int process(float* const*, float* const* outputs, int channel) override {
        outputs[0][0] = static_cast<float>(channel);
        borrowed = acquireScratchBlock(128, false);
        inUse = context->slotsInUse();
        return 7;
    }
    float* borrowed = nullptr;
    int inUse = 0;
};

TEST(EngineContext, ProcessInFrameScopesTheUnitsScratchBlocks) {
    EngineContext c;
    Recorder r(c, nullptr);
    alignas(16) float out[128];
    float* outputs[] = {out};
    // The channel reaches process, which wrote 3 into out[0], and process's return value 7 comes
    // back unchanged.
    EXPECT_EQ(processInFrame(r, nullptr, outputs, 3), 7);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_NE(r.borrowed, nullptr);
    EXPECT_EQ(r.inUse, 1);
    EXPECT_EQ(c.slotsInUse(), 0);
}

}  // namespace
}  // namespace lantern
