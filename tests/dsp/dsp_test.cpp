/*
 * Tests the block helpers, the noise generator, the DC blocker and the level follower on small
 * known inputs. The Buffers pair gives two aligned 16-float arrays filled by ramp, so the tests
 * can check untouched neighbours for exact values. runDcBlocker and runLevelFollower wrap the
 * multichannel runners for a single channel.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/block_ops.h"
#include "dsp/dc_blocker.h"
#include "dsp/level_follower.h"
#include "dsp/render_block.h"

namespace lantern {
namespace {

struct alignas(16) Buffers {
    float a[16];
    float b[16];
};

Buffers ramp() {
    Buffers x;
    for (int i = 0; i < 16; ++i) {
        x.a[i] = static_cast<float>(i + 1);
        x.b[i] = static_cast<float>(-10 * (i + 1));
    }
    return x;
}

TEST(BlockOps, WorkInWholeGroupsOfFour) {
    Buffers x = ramp();
    // A count of 5 copies 8 floats: counts round up to whole groups of four, and b[8] keeps its
    // -90.
    blockCopy(x.a, x.b, 5);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(x.b[i], x.a[i]);
    EXPECT_EQ(x.b[8], -90.0f);

    // Zero and negative counts write nothing, so b[0] keeps its -10.
    for (int count : {0, -4}) {
        Buffers y = ramp();
        blockCopy(y.a, y.b, count);
        blockFill(y.b, count, 3.0f);
        blockAdd(y.a, y.b, count);
        blockAddScaled(y.a, y.b, count, 2.0f);
        blockCrossfade(y.a, y.b, count, 0.5f);
        EXPECT_EQ(y.b[0], -10.0f) << count;
    }
}

TEST(BlockOps, ArithmeticPerElement) {
    Buffers x = ramp();
    blockFill(x.b, 4, 2.0f);
    blockAdd(x.a, x.b, 4);
    // 2 + a[3] = 2 + 4 = 6, then adding 0.5 * 4 gives 8, and b[4] beyond the count stays -50.
    EXPECT_EQ(x.b[3], 6.0f);
    blockAddScaled(x.a, x.b, 4, 0.5f);
    EXPECT_EQ(x.b[3], 8.0f);
    EXPECT_EQ(x.b[4], -50.0f);
}

TEST(BlockOps, CrossfadeEndpointsAndMidpoint) {
    for (float k : {0.0f, 1.0f, 0.5f}) {
        Buffers x = ramp();
        blockCrossfade(x.a, x.b, 16, k);
        for (int i = 0; i < 16; ++i) {
            const float src = static_cast<float>(i + 1), dst = static_cast<float>(-10 * (i + 1));
            // k = 0 keeps the destination, 1 takes the source, and 0.5 gives their mean.
            EXPECT_FLOAT_EQ(x.b[i], k == 0.0f ? dst : k == 1.0f ? src : (src + dst) / 2) << k;
        }
    }
}

TEST(BlockOps, NoiseFromSeedZero) {
    alignas(16) float out[8] = {};
    uint32_t seed = 0;
    fillNoise(out, 1, 1, &seed, 1.0f);
    EXPECT_EQ(seed, 0x84937283u);
    // The first sample is a 16-bit value, 33939, mapped linearly onto -1 .. 1.
    EXPECT_NEAR(out[0], 33939.0 * 2.0 / 65535.0 - 1.0, 1e-6);
    EXPECT_NEAR(out[0], 0.0357519, 1e-6);

    // Strided: one channel of an interleaved pair, the other untouched.
    fillNoise(out, 4, 2, &seed, 0.25f);
    for (int i = 0; i < 8; i += 2)
        EXPECT_LE(std::fabs(out[i]), 0.25f);
    for (int i = 1; i < 8; i += 2)
        EXPECT_EQ(out[i], 0.0f);
}

void runDcBlocker(DcBlocker& state, float* block, float gain) {
    float* blocks[] = {block};
    runDcBlockers(&state, blocks, blocks, 1, RENDER_BLOCK, 2.26757365e-05f, gain);
}

float runLevelFollower(LevelFollower& follower, const float* block, int count) {
    float reading = 0.0f;
    runLevelFollowers(&follower, &block, 1, count, &reading);
    return reading;
}

TEST(DcBlocker, FirstOutputIsTheCornerFactorAndDcDecays) {
    DcBlocker state;
    alignas(16) float block[RENDER_BLOCK];
    blockFill(block, RENDER_BLOCK, 1.0f);
    runDcBlocker(state, block, 1.0f);
    // With DC input the first output is the difference 1 - 0 scaled by r, so it equals r, just
    // under 1.
    EXPECT_NEAR(block[0], 0.997863, 1e-6);
    for (int i = 0; i < 400; ++i) {
        blockFill(block, RENDER_BLOCK, 1.0f);
        runDcBlocker(state, block, 1.0f);
    }
    EXPECT_LT(std::fabs(block[RENDER_BLOCK - 1]), 1e-6);
}

TEST(DcBlocker, NyquistPassesAtAboutTheGain) {
    DcBlocker state;
    alignas(16) float block[RENDER_BLOCK];
    const double r = 1.0 - 30.0 * 3.14159265358979 / 44100.0;
    for (int n = 0; n < 50; ++n) {
        for (int i = 0; i < RENDER_BLOCK; ++i)
            block[i] = (i % 2) ? -1.0f : 1.0f;
        runDcBlocker(state, block, 0.5f);
    }
    // At Nyquist, y = 2 * g * r - r * y in steady state, so |y| = 2 * r * g / (1 + r), just under
    // g.
    EXPECT_NEAR(std::fabs(block[RENDER_BLOCK - 1]), 2.0 * r * 0.5 / (1.0 + r), 1e-4);
}

TEST(LevelFollower, RmsReadingOfAConstantAndZeroCount) {
    LevelFollower f{0.99f, 0.001f, 0.0f, 1.0f, 1.0f};
    alignas(16) float block[RENDER_BLOCK];
    blockFill(block, RENDER_BLOCK, 0.3f);
    float reading = runLevelFollower(f, block, RENDER_BLOCK);
    EXPECT_NEAR(reading, 0.3, 1e-4);
    const float stored = f.level;
    // A zero count leaves the level as it was and gives the same reading again.
    EXPECT_FLOAT_EQ(runLevelFollower(f, block, 0), reading);
    EXPECT_EQ(f.level, stored);

    LevelFollower peakMode{0.5f, 0.5f, 0.0f, 0.0f, 2.0f};
    for (int i = 0; i < 20; ++i)
        reading = runLevelFollower(peakMode, block, RENDER_BLOCK);
    // In peak mode with an input gain of 2, repeated blocks of 0.3 settle at 0.6.
    EXPECT_NEAR(reading, 0.6, 1e-6);
}

}  // namespace
}  // namespace lantern
