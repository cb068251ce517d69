/*
 * Tests PolyInstrument's handling of note and controller events through FakeRig. Events enter
 * through send, noteOn and noteOff. The effects are read from the instrument's counters, its
 * published controls, or the FakeVoice found for a key. A fake voice sounds its note number, as
 * the pedal test's 60.0f shows. Gate changes appear only after rig.block() renders. block()
 * returns 0 when nothing sounds, and then the output keeps its TINY fill.
 */
#include <gtest/gtest.h>

#include "fake_instrument.h"

namespace lantern {
namespace {

using test::FakeRig;
using test::FakeVoice;

// Maps a 0..127 MIDI data byte onto 0..1; 64 gives about 0.504.
constexpr float BYTE_SCALE = 1.0f / 127.0f;

TEST(PolyInstrument, VoiceRandomValuesComeFromItsOwnGenerator) {
    FakeRig rig;
    rig.noteOn(60);
    FakeVoice* voice = rig.voiceOf(60);
    EXPECT_FLOAT_EQ(voice->randomAtStart, 33939.0f / 65535.0f);
    EXPECT_EQ(voice->seed, 2224255619u);
    rig.noteOff(60);
    EXPECT_FLOAT_EQ(voice->randomAtRelease, 6514.0f / 65535.0f);
}

// A second note-on for a held key keeps the first velocity, and releases or strikes of keys not
// held or out of range change no counts.
TEST(PolyInstrument, NoteEventsThatChangeNothingAreIgnored) {
    FakeRig rig;
    rig.noteOn(60, 100);
    rig.noteOn(60, 50);  // already held
    EXPECT_EQ(rig.instrument->heldKeys(), 1);
    EXPECT_EQ(rig.voiceOf(60)->velocity, 100);
    rig.noteOff(62);  // not held
    EXPECT_EQ(rig.instrument->heldKeys(), 1);
    // Key 200 does not fit the 0..127 range of a MIDI data byte, so these three events must leave
    // one voice in use.
    rig.send(0x90, 200, 100);  // no such key
    rig.send(0x80, 200, 0);
    rig.send(0xA0, 200, 100);
    EXPECT_EQ(rig.instrument->inUse(), 1);

    rig.send(0x90, 60, 0);  // velocity 0: a note-off
    EXPECT_EQ(rig.instrument->heldKeys(), 0);
    EXPECT_EQ(rig.voiceOf(60)->gateOff, 1);
    EXPECT_EQ(rig.voiceOf(60)->releaseVelocity, 0);
}

// The pedal changes a voice's state at event time, but gate and gateOff move only during a render,
// so each check follows rig.block().
TEST(PolyInstrument, SustainPedalDefersTheReleaseUntilItComesUp) {
    FakeRig rig;
    rig.send(0xB0, 64, 1);  // any nonzero value holds
    rig.noteOn(60);
    rig.block();
    rig.noteOff(60, 50);
    FakeVoice* voice = rig.voiceOf(60);
    EXPECT_EQ(voice->state, VOICE_SUSTAINED_RELEASE);
    EXPECT_EQ(voice->releaseVelocity, 50);
    rig.block();
    EXPECT_EQ(voice->gateOff, 0);
    EXPECT_EQ(voice->gate, 1.0f);

    rig.send(0xB0, 64, 0);
    EXPECT_EQ(voice->gateOff, 0);  // the release runs in the next render
    rig.block();
    EXPECT_EQ(voice->gateOff, 1);
    EXPECT_EQ(voice->gate, 0.0f);
    // When the pedal ends the note, the release velocity of 50 given at the key's note-off is
    // replaced by 0.
    EXPECT_EQ(voice->releaseVelocity, 0);
    EXPECT_FLOAT_EQ(rig.out[0], 60.0f);  // still ringing
}

// Controller 123 empties every voice at once, so the next block renders nothing and indices 0, 64
// and 127 keep their TINY fill.
TEST(PolyInstrument, AllNotesOffCutsEveryVoiceWithoutFadeAndLiftsThePedal) {
    FakeRig rig;
    rig.send(0xB0, 64, 127);
    rig.noteOn(60);
    rig.noteOn(64);
    rig.block();
    rig.send(0xB0, 123, 0);
    EXPECT_EQ(rig.instrument->inUse(), 0);
    EXPECT_EQ(rig.instrument->heldKeys(), 0);
    EXPECT_EQ(rig.instrument->sustain(), 0);
    EXPECT_EQ(rig.block(), 0);
    for (int i : {0, 64, 127})
        EXPECT_EQ(rig.out[i], TINY);
}

// Pressure 127 sent before key 62 is struck must reach that voice as 1.0, while 64 on key 60
// arrives as 64/127.
TEST(PolyInstrument, KeyPressureReachesItsOwnVoice) {
    FakeRig rig;
    rig.send(0xA0, 62, 127);  // before the note: kept for it
    rig.noteOn(60);
    rig.noteOn(62);
    rig.send(0xA0, 60, 64);
    rig.block();
    EXPECT_FLOAT_EQ(rig.voiceOf(60)->seenPressure, 64 * BYTE_SCALE);
    EXPECT_FLOAT_EQ(rig.voiceOf(62)->seenPressure, 1.0f);
}

TEST(PolyInstrument, PreparedVoicePublishesItsNoteData) {
    FakeRig rig;
    rig.noteOn(69, 127);
    const ControlBlock& controls = rig.instrument->controls;
    EXPECT_FLOAT_EQ(controls.getControl(CONTROL_VOICE_NOTE), 69 * BYTE_SCALE);
    EXPECT_FLOAT_EQ(controls.getControl(CONTROL_VOICE_PITCH_RATIO), 2.0f);
    EXPECT_FLOAT_EQ(controls.getControl(CONTROL_VOICE_VELOCITY), 1.0f);
    EXPECT_FLOAT_EQ(controls.getControl(CONTROL_VOICE_GATE), 1.0f);
    EXPECT_FLOAT_EQ(controls.getControl(CONTROL_VOICE_RANDOM_AT_START), 33939.0f / 65535.0f);
}

TEST(PolyInstrument, SilentInstrumentReturnsZeroAndLeavesTheFill) {
    FakeRig rig;
    EXPECT_EQ(rig.block(), 0);
    EXPECT_EQ(rig.out[0], TINY);
    EXPECT_EQ(rig.out[127], TINY);
}

}  // namespace
}  // namespace lantern
