/*
 * Tests that drive DirectSoundDevice's render by hand on an IdleDevice, whose backend is a
 * CaptureBackend over a fresh CaptureTape. Each test attaches a source, taps or level triggers,
 * then renders and checks the interleaved stereo buffer, the tap call log, the fire count or the
 * position. Taps and triggers are handed over as tables through setTaps and setTriggers. A trigger
 * is reset to a position before it is installed.
 */
#include "audio/direct_sound_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/capture_backend.h"
#include "support/allocation_counter.h"
#include "support/measure.h"
#include "test_sources.h"

namespace lantern {
namespace {

constexpr int BLOCK = AudioDevice::BLOCK_FRAMES;

// A device that is never started: the test calls render itself, as the streaming thread would.
struct IdleDevice {
    DirectSoundDevice device{std::make_unique<CaptureBackend>(std::make_shared<CaptureTape>())};
    // Interleaved stereo, so one block of BLOCK frames needs two floats per frame.
    AlignedArray<float> buffer{2 * BLOCK};
    void render() { device.render(buffer.data(), BLOCK); }
};

struct TapLog {
    std::vector<int> calls;
};

// ID tells apart the taps that share one TapLog, so the log records the order in which they ran.
template <int ID>
void logTap(float*, int frames, void* user) {
    EXPECT_EQ(frames, BLOCK);
    static_cast<TapLog*>(user)->calls.push_back(ID);
}

// Assumes the trigger's userData points to an int fire counter.
void countFire(lantern_LevelTrigger* t, float) {
    ++*static_cast<int*>(t->userData);
}

TEST(DeviceRender, WithoutSourceRendersSilenceAndCallsNoTap) {
    IdleDevice idle;
    TapLog log;
    AudioTap tap{&logTap<1>, &log};
    idle.device.setTaps({&tap, 1});
    test::CountingSource source;
    idle.device.attachSource(&source);
    idle.render();
    idle.device.attachSource(nullptr);
    // Dirtying the buffer shows that a render without a source overwrites it with zeros. The log
    // then holds only the first render's call, so taps are skipped when there is no source.
    idle.buffer[5] = 1.0f;
    idle.render();
    EXPECT_EQ(test::peak({idle.buffer.data(), 2 * BLOCK}), 0.0);
    EXPECT_EQ(log.calls, std::vector<int>{1});
}

TEST(DeviceRender, TapsRunInRegistrationOrderAndMayChangeTheAudio) {
    IdleDevice idle;
    test::CountingSource source;
    idle.device.attachSource(&source);
    TapLog log;
    auto silence = [](float* buffer, int frames, void*) {
        for (int i = 0; i < 2 * frames; ++i)
            buffer[i] = 0.0f;
    };
    // Unary plus turns the captureless lambda into a plain function pointer. The silencing tap
    // comes last, so a peak of 0 shows a tap's writes reach the output.
    const AudioTap taps[] = {{&logTap<1>, &log}, {&logTap<2>, &log}, {+silence, nullptr}};
    idle.device.setTaps(taps);
    idle.render();
    EXPECT_EQ(log.calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(test::peak({idle.buffer.data(), 2 * BLOCK}), 0.0);
}

TEST(DeviceRender, PositionCountsRenderedFramesFromWhereItWasSet) {
    IdleDevice idle;
    idle.render();
    idle.render();
    EXPECT_EQ(idle.device.position(), 2 * BLOCK);
    // The position may be negative, and each render adds BLOCK to it.
    idle.device.setPosition(-88200);
    EXPECT_EQ(idle.device.position(), -88200);
    idle.render();
    EXPECT_EQ(idle.device.position(), -88200 + BLOCK);
}

// A trigger on the 1 kHz tone of the tests at -6 dB, counting its fires in `fires`.
LevelTrigger toneTrigger(int& fires, float releaseTime, float holdTime) {
    LevelTrigger trigger{};
    trigger.userData = &fires;
    trigger.frequency = 1000.0f;
    trigger.q = 1.0f;
    trigger.attackTime = 0.001f;
    trigger.releaseTime = releaseTime;
    trigger.threshold = -6.0f;
    trigger.holdTime = holdTime;
    trigger.callback = &countFire;
    return trigger;
}

TEST(DeviceRender, TriggersSeeTheSongAndFireWithoutASource) {
    IdleDevice idle;
    test::SignalSource tone(test::toneBurst(1000.0, 0.4, 0, 1 << 30));
    idle.device.attachSource(&tone);
    int fires = 0;
    // A release of 1 ms with a 10 s hold: the tone stays above threshold through all eight
    // renders, yet the hold allows a single fire.
    LevelTrigger trigger = toneTrigger(fires, 0.001f, 10.0f);
    resetLevelTrigger(trigger, 0);
    LevelTrigger* table[] = {&trigger};
    idle.device.setTriggers(table);
    for (int i = 0; i < 8; ++i)
        idle.render();
    EXPECT_EQ(fires, 1);
    // Without a source the trigger still runs and its envelope falls.
    idle.device.attachSource(nullptr);
    for (int i = 0; i < 8; ++i)
        idle.render();
    EXPECT_LT(trigger.envelope, 1e-3f);
}

// A trigger that fired late in a song would otherwise stay silent for as long as the position
// takes to come back there after a seek to the start.
TEST(DeviceRender, SeekingBackKeepsTriggersAtMostOneHoldAway) {
    IdleDevice idle;
    test::SignalSource tone(test::toneBurst(1000.0, 0.4, 0, 1 << 30));
    idle.device.attachSource(&tone);
    int fires = 0;
    LevelTrigger trigger = toneTrigger(fires, 0.5f, 0.05f);
    // The trigger fires at this far-ahead position (44100 * 60 frames) and is then rewound to 0.
    // If its hold still counted from the late fire, it would stay silent after the seek. Three or
    // more fires show the hold was brought back near the new position.
    idle.device.setPosition(44100 * 60);
    idle.render();
    resetLevelTrigger(trigger, idle.device.position());
    LevelTrigger* table[] = {&trigger};
    idle.device.setTriggers(table);
    idle.render();
    ASSERT_EQ(fires, 1);
    idle.device.setPosition(0);
    for (int i = 0; i < 8; ++i)
        idle.render();
    EXPECT_GE(fires, 3);
}

TEST(DeviceRender, AllocatesNothing) {
    IdleDevice idle;
    test::CountingSource source;
    idle.device.attachSource(&source);
    TapLog log;
    // Reserving room keeps the taps' push_back from allocating inside the counted renders.
    log.calls.reserve(16);
    const AudioTap tap{&logTap<1>, &log};
    idle.device.setTaps({&tap, 1});
    int fires = 0;
    LevelTrigger trigger{};
    trigger.userData = &fires;
    trigger.frequency = 100.0f;
    trigger.q = 1.0f;
    trigger.attackTime = trigger.releaseTime = 0.01f;
    trigger.callback = &countFire;
    LevelTrigger* table[] = {&trigger};
    idle.device.setTriggers(table);
    // The counter starts after all setup, so only allocations made by render itself are counted.
    test::AllocationCounter counter;
    for (int i = 0; i < 4; ++i)
        idle.render();
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace lantern
