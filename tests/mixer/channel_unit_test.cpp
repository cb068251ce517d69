/*
 * Exercises one ChannelUnit rendered on its own through Console::renderChannel. That helper clears
 * a stereo block, runs the channel in MIX_MODE and appends the result to the left and right
 * recordings. Each test builds a fresh Console and sets up the strip's TestTone and the channel's
 * parameters with setParams. It then sends note events through handleEvent and checks call counts,
 * levels or exact samples. The cases cover sleeping by mode and threshold, muting, the one-sided
 * widener delay and its damping, the pan law and its level detector, and the channel writing over
 * its outputs outside the mix.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mixer_test_units.h"
#include "support/measure.h"

namespace lantern {
namespace {

using test::Console;
using test::noteOff;
using test::noteOn;
using test::setParams;
using test::TestTone;

constexpr int QUIET_THRESHOLD = -550;  // about -55 dB

// Running totals of TestTone::processCalls expected after each stage of the sleep test, for one
// value of PARAM_MODE.
struct SleepCase {
    int mode;
    int callsAfterQuietBlocks;
    int callsAfterSilentNoteOn;
};

TEST(ChannelUnit, SleepsWhenQuietOnlyInModeOneAndAnyNoteOnWakesIt) {
    // MODE_ALWAYS processes every block (4, then 4 + 2 = 6). MODE_SLEEP_WHEN_QUIET sleeps after
    // the first silent block (1), and the velocity-0 note-on costs one more block (2). MODE_OFF
    // never calls the tone.
    const SleepCase cases[] = {{ChannelUnit::MODE_ALWAYS, 4, 6},
                               {ChannelUnit::MODE_SLEEP_WHEN_QUIET, 1, 2},
                               {ChannelUnit::MODE_OFF, 0, 0}};
    for (const SleepCase& c : cases) {
        SCOPED_TRACE(c.mode);
        Console console;
        ChannelUnit& channel = console.root->channel(0);
        TestTone& tone = console.strip(0);
        setParams(channel, {{ChannelUnit::PARAM_MODE, c.mode},
                            {ChannelUnit::PARAM_SLEEP_THRESHOLD, QUIET_THRESHOLD}});

        // Four blocks before any note: the tone reports no output, so the level stays below the
        // threshold.
        console.renderChannel(channel, 4);
        EXPECT_EQ(tone.processCalls, c.callsAfterQuietBlocks);
        // A note-on with velocity 0 is a note-off to the instrument, yet it wakes the channel
        // for a block, after which the still silent instrument lets it fall asleep again.
        channel.handleEvent(noteOn(0, 60, 0), 0);
        console.renderChannel(channel, 2);
        EXPECT_EQ(tone.processCalls, c.callsAfterSilentNoteOn);

        // A real note-on (key 60, velocity 100) makes the tone sound, so both playing modes
        // process all three blocks.
        channel.handleEvent(noteOn(0), 0);
        console.renderChannel(channel, 3);
        const bool plays = c.mode != ChannelUnit::MODE_OFF;
        EXPECT_EQ(tone.processCalls, c.callsAfterSilentNoteOn + (plays ? 3 : 0));
        // The 1.0 step at full volume and centre pan reaches the left at about 0.707, above 0.5;
        // under MODE_OFF the cleared block stays at zero.
        EXPECT_EQ(test::peak(console.left) > 0.5, plays);
    }
}

// At volume 0 the channel counts as muted, so the note-on never reaches the tone and the sleeping
// channel never calls it. Raising the volume later wakes it without replaying the lost event.
TEST(ChannelUnit, MutedChannelHearsNothingAndSleepsUntilItsVolumeIsRaised) {
    Console console;
    ChannelUnit& channel = console.root->channel(0);
    TestTone& tone = console.strip(0);
    setParams(channel, {{ChannelUnit::PARAM_VOLUME, 0},
                        {ChannelUnit::PARAM_SEND + 3, 700},  // a post-volume send keeps it muted
                        {ChannelUnit::PARAM_MODE, ChannelUnit::MODE_SLEEP_WHEN_QUIET},
                        {ChannelUnit::PARAM_SLEEP_THRESHOLD, QUIET_THRESHOLD}});
    // Precondition for everything below: the positive send must not lift the mute.
    ASSERT_TRUE(channel.muted());

    channel.handleEvent(noteOn(0), 0);
    console.renderChannel(channel, 3);
    EXPECT_EQ(tone.events, 0);
    EXPECT_EQ(tone.processCalls, 0);
    EXPECT_FALSE(channel.active());

    // The volume is raised between renders. Of the next three blocks only one runs, because the
    // tone never heard its note-on, stays silent and lets the channel sleep again.
    channel.params.setValue(ChannelUnit::PARAM_VOLUME, 500);
    console.renderChannel(channel, 3);
    EXPECT_EQ(tone.processCalls, 1);  // woken for one block; the tone missed its note-on
}

// The delay is in frames and its sign picks the side: positive delays the left, negative the
// right. Each onset is the first frame where that recording passes 0.1.
struct WidenerCase {
    int32_t delay;
    int32_t damping;  // thousandths
    int sourceChannels;
    long leftOnset;
    long rightOnset;
};

TEST(ChannelUnit, WidenerDelaysOneSide) {
    // Both signs with mono and stereo tones, a long delay of 8192 frames, and a damping of 0.5.
    const WidenerCase cases[] = {
        {200, 0, 1, 200, 0},  {-200, 0, 1, 0, 200},  {200, 0, 2, 200, 0},
        {-200, 0, 2, 0, 200}, {8192, 0, 1, 8192, 0}, {200, 500, 1, 200, 0},
    };
    const double centre = std::sqrt(0.5);
    for (const WidenerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", damping " << c.damping
                                        << ", channels " << c.sourceChannels);
        Console console;
        ChannelUnit& channel = console.root->channel(0);
        console.strip(0, c.sourceChannels);
        setParams(channel, {{ChannelUnit::PARAM_WIDENER_DELAY, c.delay},
                            {ChannelUnit::PARAM_WIDENER_DAMPING, c.damping}});
        channel.handleEvent(noteOn(0), 0);
        console.renderChannel(channel, 70);

        // The tone is a step of 1.0 at frame 0; each side reaches the mix at the centre gain.
        EXPECT_EQ(test::onsetIndex(console.left, 0.1), c.leftOnset);
        EXPECT_EQ(test::onsetIndex(console.right, 0.1), c.rightOnset);
        // The recording on the delayed side, and the frame where its step first arrives there.
        const auto& delayed = c.delay > 0 ? console.left : console.right;
        const size_t onset = static_cast<size_t>(std::abs(c.delay));
        const double k = c.damping * 0.001;
        // The delayed side is low-passed: y = x + (y_prev - x) * k.
        EXPECT_NEAR(delayed[onset], centre * (1.0 - k), 1e-6);
        EXPECT_NEAR(delayed[onset + 1], centre * (1.0 - k * k), 1e-6);
    }
}

// Damping outside the 0 to 1000 range, on a 441 Hz sine (100 frames a period at 44.1 kHz). Over 70
// blocks the left must stay finite and within 2.0.
TEST(ChannelUnit, WidenerDampingBeyondOneStaysFinite) {
    for (int32_t damping : {1500, -1500, 1000}) {
        SCOPED_TRACE(damping);
        Console console;
        ChannelUnit& channel = console.root->channel(0);
        console.strip(0, 1, 1.0, 441.0);
        setParams(channel, {{ChannelUnit::PARAM_WIDENER_DELAY, 10},
                            {ChannelUnit::PARAM_WIDENER_DAMPING, damping}});
        channel.handleEvent(noteOn(0), 0);
        console.renderChannel(channel, 70);
        EXPECT_TRUE(std::isfinite(test::peak(console.left)));
        EXPECT_LE(test::peak(console.left), 2.0);
    }
}

// Pan is in ten-thousandths, so p = pan / 10000.
struct PanCase {
    int32_t pan;
    double left;  // gains before the 0.8 volume
    double right;
};

TEST(ChannelUnit, PanLawGainsAndSleepOnceTheLevelHasDecayed) {
    // The expected gains are sqrt(0.5 - p) on the left and sqrt(0.5 + p) on the right. For
    // example, 2500 gives p = 0.25, a left of sqrt(0.25) = 0.5 and a right of sqrt(0.75) ≈ 0.866.
    const PanCase cases[] = {
        {0, std::sqrt(0.5), std::sqrt(0.5)}, {-5000, 1.0, 0.0},           {5000, 0.0, 1.0},
        {2500, 0.5, std::sqrt(0.75)},        {6000, 0.0, std::sqrt(1.1)},  // p = 0.6: the left gain
                                                                           // is NaN and the left
                                                                           // gets nothing
    };
    for (const PanCase& c : cases) {
        SCOPED_TRACE(c.pan);
        Console console;
        ChannelUnit& channel = console.root->channel(0);
        console.strip(0, 1, 1.0, 441.0);  // 100 frames a period
        setParams(channel, {{ChannelUnit::PARAM_VOLUME, 800},
                            {ChannelUnit::PARAM_PAN, c.pan},
                            {ChannelUnit::PARAM_MODE, ChannelUnit::MODE_SLEEP_WHEN_QUIET},
                            {ChannelUnit::PARAM_SLEEP_THRESHOLD, QUIET_THRESHOLD}});
        channel.handleEvent(noteOn(0), 0);
        // Whole periods make the sine's RMS exactly amplitude / sqrt(2), with no leftover part
        // period.
        console.renderChannel(channel, 25);  // 32 whole periods

        // The 0.8 volume times a unit sine's RMS of 1/sqrt(2) is about 0.566, scaled by each
        // side's pan gain.
        const double sineRms = 0.8 / std::sqrt(2.0);
        EXPECT_NEAR(test::rms(console.left), c.left * sineRms, 1e-4);
        EXPECT_NEAR(test::rms(console.right), c.right * sineRms, 1e-4);

        // Once the tone stops, the level detector decays and the channel falls asleep.
        channel.handleEvent(noteOff(0), 0);
        // Three hundred blocks give the detector time to fall below QUIET_THRESHOLD, including in
        // the 6000 case with its empty left side.
        console.renderChannel(channel, 300);
        EXPECT_FALSE(channel.active());
    }
}

// At pan 6000 the measured left side gets nothing, so the level reads exactly 0. After the pan
// returns to centre, the detector reads 0.8 * sqrt(0.5) ≈ 0.566 from the step, so nothing from the
// first setting has stuck in it.
TEST(ChannelUnit, PanBeyondTheFieldDoesNotStickInTheLevelDetector) {
    Console console;
    ChannelUnit& channel = console.root->channel(0);
    console.strip(0);  // a mono step of 1.0, measured on the left side
    setParams(channel, {{ChannelUnit::PARAM_VOLUME, 800}, {ChannelUnit::PARAM_PAN, 6000}});
    channel.handleEvent(noteOn(0), 0);
    console.renderChannel(channel, 4);
    EXPECT_EQ(channel.level(), 0.0f);

    channel.params.loadValue(ChannelUnit::PARAM_PAN, 0);
    console.renderChannel(channel, 4);
    EXPECT_NEAR(channel.level(), 0.8 * std::sqrt(0.5), 1e-4);
}

// Called directly with mode 0 instead of MIX_MODE, the channel replaces the prefilled 5.0. The
// left carries the 0.25 step at pan -5000 (gain 1) and the right carries 0. The call returns 2,
// and the second block checks that the overwrite repeats.
TEST(ChannelUnit, OutsideTheMixItOverwritesItsOutputs) {
    Console console;
    ChannelUnit& channel = console.root->channel(0);
    console.strip(0, 2, 0.25);
    setParams(channel, {{ChannelUnit::PARAM_PAN, -5000}});
    channel.handleEvent(noteOn(0), 0);
    for (int block = 0; block < 2; ++block) {
        std::fill(console.outputs[0], console.outputs[0] + RENDER_BLOCK, 5.0f);
        std::fill(console.outputs[1], console.outputs[1] + RENDER_BLOCK, 5.0f);
        EXPECT_EQ(processInFrame(channel, nullptr, console.outputs, 0), 2);
        EXPECT_NEAR(console.outputs[0][7], 0.25, 1e-6);
        EXPECT_NEAR(console.outputs[1][7], 0.0, 1e-9);
    }
}

}  // namespace
}  // namespace lantern
