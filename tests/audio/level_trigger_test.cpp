#include "audio/level_trigger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/measure.h"
#include "test_sources.h"

namespace lantern {
namespace {

constexpr double RATE = 44100.0;

// Threshold exponent that puts the firing level at `level` for expansion 0.
float thresholdFor(double level) {
    return static_cast<float>(10.0 * std::log10(level / 2.0));
}

struct Fired {
    std::vector<float> times;
};

void record(lantern_LevelTrigger* trigger, float time) {
    static_cast<Fired*>(trigger->userData)->times.push_back(time);
}

// A 1 kHz trigger with q 1 (the band passes the centre at unity through both stages) that fires
// when the band's envelope passes 0.5.
LevelTrigger kiloHertzTrigger(Fired& fired, float holdTime) {
    LevelTrigger t{};
    t.userData = &fired;
    t.frequency = 1000.0f;
    t.q = 1.0f;
    t.attackTime = 0.0005f;
    t.releaseTime = 0.2f;
    t.threshold = thresholdFor(0.5);
    t.holdTime = holdTime;
    t.callback = &record;
    return t;
}

// Stereo buffer with the same signal on both channels.
std::vector<float> stereo(const std::function<float(int64_t)>& signal, int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = signal(i);
    return out;
}

// Runs the trigger over the buffer in device-sized pieces.
void runInRenders(LevelTrigger& t, std::vector<float>& buffer, int64_t firstPosition) {
    const int frames = static_cast<int>(buffer.size() / 2);
    for (int at = 0; at < frames; at += 1024)
        runLevelTrigger(t, buffer.data() + 2 * at, std::min(1024, frames - at), firstPosition + at);
}

TEST(LevelTrigger, FiresWhenTheBandRisesAndRespectsTheHold) {
    // 0.4 on each channel: the detector sees 0.8 at the centre of the band, above the 0.5 it
    // fires at.
    Fired fired;
    LevelTrigger t = kiloHertzTrigger(fired, 0.1f);
    resetLevelTrigger(t, 0);
    const int onset = 22050;
    std::vector<float> buffer = stereo(test::toneBurst(1000.0, 0.4, onset, 3 * 44100), 3 * 44100);
    runInRenders(t, buffer, 0);

    ASSERT_GE(fired.times.size(), 2u);
    // The fourth-order band needs a few periods of the tone to build up.
    EXPECT_GT(fired.times[0], onset / RATE);
    EXPECT_LT(fired.times[0], onset / RATE + 0.005);
    // While the tone lasts the trigger fires once per hold (hold + 1 frames apart).
    for (size_t k = 1; k < fired.times.size(); ++k)
        EXPECT_NEAR(fired.times[k] - fired.times[k - 1], (4410 + 1) / RATE, 1e-4);
    EXPECT_NEAR(fired.times.size(), (3.0 - 0.5) / ((4410 + 1) / RATE), 2.0);
}

TEST(LevelTrigger, ToneOutsideTheBandDoesNotFire) {
    Fired fired;
    LevelTrigger t = kiloHertzTrigger(fired, 0.1f);
    t.q = 4.0f;
    resetLevelTrigger(t, 0);
    std::vector<float> buffer = stereo(test::toneBurst(100.0, 0.4, 0, 44100), 44100);
    runInRenders(t, buffer, 0);
    EXPECT_TRUE(fired.times.empty());
}

TEST(LevelTrigger, ZeroHoldFiresOnEveryFrameAboveTheThreshold) {
    Fired fired;
    LevelTrigger t = kiloHertzTrigger(fired, 0.0f);
    resetLevelTrigger(t, 0);
    std::vector<float> buffer = stereo(test::toneBurst(1000.0, 0.4, 0, 4410), 4410);
    runInRenders(t, buffer, 0);
    ASSERT_GT(fired.times.size(), 1000u);
    for (size_t k = 1; k < fired.times.size(); ++k)
        EXPECT_NEAR(fired.times[k] - fired.times[k - 1], 1 / RATE, 1e-7);
}

TEST(LevelTrigger, TimesAreNegativeBeforeThePositionReachesZero) {
    Fired fired;
    LevelTrigger t = kiloHertzTrigger(fired, 0.25f);
    const int64_t start = -88200;  // play with a two-second offset
    resetLevelTrigger(t, start);
    std::vector<float> buffer = stereo(test::toneBurst(1000.0, 0.4, 0, 3 * 44100), 3 * 44100);
    runInRenders(t, buffer, start);
    ASSERT_GE(fired.times.size(), 8u);
    EXPECT_NEAR(fired.times[0], -2.0, 0.005);
    EXPECT_LT(fired.times[7], 0.0f);
    EXPECT_GT(fired.times.back(), 0.0f);
}

TEST(LevelTrigger, MonitorGainReplacesOrMixesTheOutput) {
    // Two tones, one in the band and one far above it.
    auto twoTones = [](int64_t n) {
        return test::toneBurst(1000.0, 0.2, 0, 1 << 30)(n) +
               test::toneBurst(12000.0, 0.2, 0, 1 << 30)(n);
    };
    const int frames = 44100;
    struct Case {
        float monitorGain;
        double inBand, outOfBand;  // expected amplitudes per channel
        double tolerance;
    } cases[] = {
        {0.0f, 0.2, 0.2, 0.01},  // unchanged
        {1.0f, 0.4, 0.0, 0.01},  // the band of L + R alone
        // The band subtracted: the in-band tone flips, what is left shows the band's small
        // phase error at its centre.
        {-1.0f, 0.2, 0.2, 0.03},
    };
    for (const Case& c : cases) {
        Fired fired;
        LevelTrigger t = kiloHertzTrigger(fired, 0.1f);
        t.monitorGain = c.monitorGain;
        resetLevelTrigger(t, 0);
        std::vector<float> buffer = stereo(twoTones, frames);
        runInRenders(t, buffer, 0);
        const std::vector<float> left = test::channel(buffer, 0);
        const std::vector<float> right = test::channel(buffer, 1);
        EXPECT_EQ(left, right);
        const std::span<const float> settled(left.data() + 4410, left.size() - 4410);
        EXPECT_NEAR(test::toneAmplitude(settled, 1000.0), c.inBand, c.tolerance)
            << "gain " << c.monitorGain;
        EXPECT_NEAR(test::toneAmplitude(settled, 12000.0), c.outOfBand, 0.01)
            << "gain " << c.monitorGain;
    }
}

}  // namespace
}  // namespace lantern
