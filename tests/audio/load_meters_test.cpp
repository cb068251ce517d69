#include "audio/load_meters.h"

#include <gtest/gtest.h>

namespace lantern {
namespace {

constexpr uint64_t MS = 1000000;  // clock ticks

// Renders of 1024 frames (23.22 ms of audio) that each take `spent` ticks and come
// `interval` ticks apart.
void renders(LoadMeters& meters, uint64_t& now, int count, uint64_t spent, uint64_t interval) {
    for (int i = 0; i < count; ++i) {
        meters.update(now, now + spent, 1024);
        now += interval;
    }
}

TEST(LoadMeters, InstantLoadIsRenderTimeOverBlockDuration) {
    LoadMeters meters(0);
    meters.update(0, 11609977, 1024);  // half of 1024 / 44100 s
    EXPECT_NEAR(meters.value(0), 0.5f, 1e-4f);
    meters.update(0, 100 * MS, 1024);  // slower than real time: limited to 1
    EXPECT_EQ(meters.value(0), 1.0f);
}

TEST(LoadMeters, LongTermMetersChangeOnlyWhenMoreThanASecondIsRendered) {
    uint64_t now = 0;
    LoadMeters meters(now);
    // 43 renders are 44,032 frames: not yet above 44,100.
    renders(meters, now, 43, 5 * MS, 23 * MS);
    EXPECT_EQ(meters.value(1), 0.0f);
    EXPECT_EQ(meters.value(2), 0.0f);
    renders(meters, now, 1, 5 * MS, 23 * MS);
    const double audioSeconds = 44.0 * 1024 / 44100;
    EXPECT_NEAR(meters.value(1), 44 * 0.005 / audioSeconds, 1e-4);
    // Real time from the meters' start to the end of the 44th render over the audio time.
    EXPECT_NEAR(meters.value(2), (43 * 0.023 + 0.005) / audioSeconds, 1e-4);
    // The next period starts from scratch.
    renders(meters, now, 43, 10 * MS, 23 * MS);
    EXPECT_NEAR(meters.value(1), 44 * 0.005 / audioSeconds, 1e-4);
    renders(meters, now, 1, 10 * MS, 23 * MS);
    EXPECT_NEAR(meters.value(1), 44 * 0.010 / audioSeconds, 1e-4);
}

TEST(LoadMeters, UnknownIndexReadsZero) {
    LoadMeters meters(0);
    meters.update(0, 11609977, 1024);
    EXPECT_EQ(meters.value(3), 0.0f);
    EXPECT_EQ(meters.value(-1), 0.0f);
}

}  // namespace
}  // namespace lantern
