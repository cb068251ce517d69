/*
 * Tests the RootMixer as a whole, rendered through Console::renderRoot, which runs the root into
 * the stereo output pair and records each block. Tests set the root's channel masks, return levels
 * and pans, the channels' sends and the buses' receive levels. They then check bus signals, output
 * samples, per-unit event counts and parameter lookups from nested units. First-sample
 * expectations are the mixed value times R, the output stage's factor. The last test renders a
 * busy setup under an allocation counter to show that rendering and event handling allocate
 * nothing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mixer_test_units.h"
#include "support/allocation_counter.h"
#include "support/measure.h"

namespace lantern {
namespace {

using test::addProbe;
using test::Console;
using test::noteOff;
using test::noteOn;
using test::ProbeEffect;
using test::setParams;
using test::TestTone;

// Pole and pass-band factor of the output stage at 44.1 kHz: 1 - 2*pi*15/44100.
const double R = 1.0 - 94.2477798 / 44100.0;
// The centre-pan gain of about 0.707 on each side.
const double CENTRE = std::sqrt(0.5);

// The muted channel's send of -500 goes to bus 0 before the volume at 0.5. The root does not
// return bus 0 at -1000, so bus 0 holds 0.5 from the unit step while both outputs stay silent. The
// note-on reaches the tone through bit 0 of the channel mask.
TEST(RootMixer, PreVolumeSendOfAMutedChannelReachesOnlyItsBus) {
    Console console;
    TestTone& tone = console.strip(0);
    setParams(console.root->channel(0),
              {{ChannelUnit::PARAM_VOLUME, 0}, {ChannelUnit::PARAM_SEND + 0, -500}});
    setParams(*console.root, {{RootMixer::PARAM_MASTER_VOLUME, 1000},
                              {RootMixer::PARAM_CHANNEL_MASK + 0, 1},
                              {RootMixer::PARAM_BUS_RETURN_LEVEL + 0, -1000}});  // not returned

    console.root->handleEvent(noteOn(0), 0);
    console.renderRoot(1);
    EXPECT_EQ(tone.events, 1);
    // Frame 100 lies inside the first block, after the step has begun.
    EXPECT_NEAR(console.root->bus(0).signal()[0][100], 0.5, 1e-6);
    EXPECT_LT(test::peak(console.left), 1e-9);
    EXPECT_LT(test::peak(console.right), 1e-9);
}

// Channel 0 sends 1.0 to buses 1, 6 and 7. The root returns bus 3 and (with a negative level,
// so unmixed) bus 1; bus 3 receives bus 1 at 0.5 and bus 6 at -0.1 (activated, not mixed).
// Bus 1 doubles its signal. Bus 7 is neither returned nor received.
TEST(RootMixer, BusesTakePartThroughReturnsAndReadTheirSourcesOutputOfTheSameBlock) {
    Console console;
    console.strip(0);
    RootMixer& root = *console.root;
    setParams(root.channel(0), {{ChannelUnit::PARAM_SEND + 1, 1000},
                                {ChannelUnit::PARAM_SEND + 6, 1000},
                                {ChannelUnit::PARAM_SEND + 7, 1000}});
    setParams(root, {{RootMixer::PARAM_MASTER_VOLUME, 1000},
                     {RootMixer::PARAM_CHANNEL_MASK + 0, 1},
                     {RootMixer::PARAM_BUS_RETURN_LEVEL + 1, -1000},
                     {RootMixer::PARAM_BUS_RETURN_LEVEL + 3, 1000}});
    setParams(root.bus(3),
              {{EffectBus::PARAM_RETURN_FROM + 1, 500}, {EffectBus::PARAM_RETURN_FROM + 6, -100}});
    ProbeEffect* probes[8] = {};
    for (int bus : {1, 6, 7}) {
        probes[bus] = &addProbe(root.bus(bus), 1);
        root.bus(bus).setEffect(0, probes[bus]);
    }

    root.handleEvent(noteOn(0), 0);
    console.renderRoot(1);
    // Bus 1's probe doubles the 1.0 send to 2.0.
    EXPECT_FLOAT_EQ(root.bus(1).signal()[0][100], 2.0f);
    EXPECT_FLOAT_EQ(root.bus(3).signal()[0][100], 1.0f);  // bus 1's output of this block
    // Bus 6 adds nothing to bus 3 at -0.1, but its probe still runs once; bus 7's probe never
    // runs.
    EXPECT_EQ(probes[6]->calls, 1);
    EXPECT_EQ(probes[7]->calls, 0);
    EXPECT_EQ(root.bus(7).signal()[0][100], 0.0f);  // an inactive bus is not even cleared
    // The direct sound and bus 3's return, each at the centre gain, into the output stage.
    EXPECT_NEAR(console.left[0], R * 2.0 * CENTRE, 1e-5);
    EXPECT_NEAR(console.right[0], R * 2.0 * CENTRE, 1e-5);
}

// A muted stereo tone sends at -250, which is 0.25 before the volume, to bus 4. Bus 2 receives bus
// 4 at full level and the root returns it at pan 2500.
TEST(RootMixer, BusReturnPanAndStereoPromotion) {
    Console console;
    console.strip(0, 2, 1.0);  // stereo tone
    RootMixer& root = *console.root;
    setParams(root.channel(0),
              {{ChannelUnit::PARAM_VOLUME, 0}, {ChannelUnit::PARAM_SEND + 4, -250}});
    setParams(root, {{RootMixer::PARAM_MASTER_VOLUME, 1000},
                     {RootMixer::PARAM_CHANNEL_MASK + 0, 1},
                     {RootMixer::PARAM_BUS_RETURN_LEVEL + 2, 1000},
                     {RootMixer::PARAM_BUS_RETURN_PAN + 2, 2500}});
    setParams(root.bus(2), {{EffectBus::PARAM_RETURN_FROM + 4, 1000}});

    root.handleEvent(noteOn(0), 0);
    console.renderRoot(1);
    // Bus 4 turned stereo for the stereo send, and so did bus 2 for the stereo return.
    EXPECT_EQ(root.busChannels(4), 2);
    EXPECT_EQ(root.busChannels(2), 2);
    // Each side of the stereo send is 0.25 and takes its pan gain directly, without the centre
    // gain a mono source gets.
    EXPECT_NEAR(console.left[0], R * 0.25 * 0.5, 1e-6);  // p = 0.25: sqrt(0.25), sqrt(0.75)
    EXPECT_NEAR(console.right[0], R * 0.25 * std::sqrt(0.75), 1e-6);
}

// Expected event counts from one note-on sent to the root on midiChannel.
struct RoutedMessage {
    int midiChannel;
    int tones[3];  // events reaching channel units 0, 1, 2
    int master;
    int busEffect;
};

TEST(RootMixer, RoutesMessagesByChannelMaskMasterChannelAndBusChannel) {
    Console console;
    RootMixer& root = *console.root;
    TestTone* tones[3];
    for (int i = 0; i < 3; ++i)
        tones[i] = &console.strip(i);
    ProbeEffect& master = addProbe(root, 1);
    root.setMasterEffect(2, &master);
    ProbeEffect& busEffect = addProbe(root.bus(2), 1);
    root.bus(2).setEffect(0, &busEffect);
    // Mask bit n selects MIDI channel n: channel 0 hears 3, channel 1 hears 3 and 5, channel 2
    // hears none. Master effects take 7 and bus 2's effects take 5.
    setParams(root, {{RootMixer::PARAM_CHANNEL_MASK + 0, 1 << 3},
                     {RootMixer::PARAM_CHANNEL_MASK + 1, 1 << 3 | 1 << 5},
                     {RootMixer::PARAM_CHANNEL_MASK + 2, 0},
                     {RootMixer::PARAM_MASTER_EFFECT_CHANNEL, 7}});
    setParams(root.bus(2), {{EffectBus::PARAM_EVENT_CHANNEL, 5}});

    // MIDI channel 4 matches nothing, so no unit counts an event.
    const RoutedMessage messages[] = {
        {3, {1, 1, 0}, 0, 0},
        {5, {0, 1, 0}, 0, 1},
        {7, {0, 0, 0}, 1, 0},
        {4, {0, 0, 0}, 0, 0},
    };
    for (const RoutedMessage& m : messages) {
        SCOPED_TRACE(m.midiChannel);
        const int before[5] = {tones[0]->events, tones[1]->events, tones[2]->events, master.events,
                               busEffect.events};
        root.handleEvent(noteOn(m.midiChannel), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(tones[i]->events - before[i], m.tones[i]) << "channel unit " << i;
        EXPECT_EQ(master.events - before[3], m.master);
        EXPECT_EQ(busEffect.events - before[4], m.busEffect);
    }
}

// A constant 0.5 at centre pan, doubled by the master probe, then scaled by the master volume and
// high-passed.
TEST(RootMixer, OutputStageRemovesDcAndAppliesTheMasterVolume) {
    for (int32_t volume : {1000, 0}) {
        SCOPED_TRACE(volume);
        Console console;
        console.strip(0, 1, 0.5);  // a constant 0.5
        RootMixer& root = *console.root;
        ProbeEffect& doubler = addProbe(root, 1);
        root.setMasterEffect(0, &doubler);
        setParams(root,
                  {{RootMixer::PARAM_MASTER_VOLUME, volume}, {RootMixer::PARAM_CHANNEL_MASK, 1}});

        root.handleEvent(noteOn(0), 0);
        console.renderRoot(100);
        const double gain = volume * 0.001;
        // At volume 1000 this is R * 1 * 0.5 * 0.707 * 2 ≈ 0.707 * R; at volume 0 it is 0.
        EXPECT_NEAR(console.left[0], R * gain * 0.5 * CENTRE * 2.0, 1e-6);
        EXPECT_NEAR(console.right[0], R * gain * 0.5 * CENTRE * 2.0, 1e-6);
        // After 0.29 s of the constant the 15 Hz high-pass has let it decay by far more than
        // 100 dB.
        const std::span<const float> lastBlock(console.left.end() - RENDER_BLOCK, RENDER_BLOCK);
        EXPECT_LT(test::peak(lastBlock), 1e-5 * 0.5);
        if (volume == 0) {
            // With volume 0 every recorded sample is exactly zero, not just small.
            EXPECT_EQ(test::peak(console.left), 0.0);
        }
    }
}

// Five values stored from PARAM_ROOT_SETTING onward are read back by index from a tone nested
// under channel 3. Indices 5 and -1, outside 0 to 4, read 0.
TEST(RootMixer, AnswersRootSettingsToUnitsDeepInTheTree) {
    Console console;
    TestTone& tone = console.strip(3);
    const int32_t settings[5] = {12, -30, 3, 4, 5};
    for (int k = 0; k < 5; ++k)
        console.root->params.loadValue(RootMixer::PARAM_ROOT_SETTING + k, settings[k]);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(tone.queryRootSetting(k), settings[k]) << k;
    EXPECT_EQ(tone.queryRootSetting(5), 0);
    EXPECT_EQ(tone.queryRootSetting(-1), 0);
}

// Four strips alternate mono and stereo tones at 220, 440, 660 and 880 Hz, each sending to its own
// bus. Their widener delays are 30, 10, -10 and -30, and PARAM_MODE alternates 0 and 1. Each has a
// probe in channel effect slot i and a stereo probe in slot 7 of its bus, and bus 0 also receives
// bus 5.
TEST(RootMixer, RenderingAndEventsAllocateNothing) {
    Console console;
    RootMixer& root = *console.root;
    for (int i = 0; i < 4; ++i) {
        console.strip(i, 1 + i % 2, 0.3, 220.0 * (i + 1));
        setParams(root.channel(i), {{ChannelUnit::PARAM_SEND + i, 500},
                                    {ChannelUnit::PARAM_WIDENER_DELAY, 30 - 20 * i},
                                    {ChannelUnit::PARAM_MODE, i % 2}});
        root.params.loadValue(RootMixer::PARAM_CHANNEL_MASK + i, 1 << i);
        root.params.loadValue(RootMixer::PARAM_BUS_RETURN_LEVEL + i, 700);
        ProbeEffect& effect = addProbe(root.channel(i), 2);
        root.channel(i).setEffect(i, &effect);
        ProbeEffect& busEffect = addProbe(root.bus(i), 1);
        busEffect.in = busEffect.out = 2;
        root.bus(i).setEffect(7, &busEffect);
    }
    root.bus(0).params.loadValue(EffectBus::PARAM_RETURN_FROM + 5, 300);
    ProbeEffect& master = addProbe(root, 1);
    root.setMasterEffect(0, &master);
    root.params.loadValue(RootMixer::PARAM_MASTER_VOLUME, 900);
    // Reserving the recordings and rendering two blocks first keeps their one-time growth out of
    // the counted section.
    console.left.reserve(40 * RENDER_BLOCK);
    console.right.reserve(40 * RENDER_BLOCK);
    console.renderRoot(2);

    test::AllocationCounter allocations;
    for (int block = 0; block < 30; ++block) {
        const int channel = block % 4;
        // The event cycles over the four channels: every third block sends a note-off, the others
        // a note-on with key 40 + block.
        root.handleEvent(block % 3 == 2 ? noteOff(channel) : noteOn(channel, 40 + block), 0);
        console.renderRoot(1);
    }
    EXPECT_EQ(allocations.count(), 0u);
    // Something audible was produced, so the counted blocks really rendered sound.
    EXPECT_GT(test::peak(console.left), 0.1);
    EXPECT_EQ(console.context.slotsInUse(), 0);
}

}  // namespace
}  // namespace lantern
