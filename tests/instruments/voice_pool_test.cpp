/*
 * Tests the voice pool through FakeRig, which drives a FakeInstrument with a given voice mode,
 * voice limit and steal policy. Each FakeVoice adds its note number as a constant level to the
 * output, so sums such as 60 + 62 = 122 show which voices sound. A one-block fade shows as the
 * fadedBlock ramp. The voices also record what the pool did to them: gate-off, resets, start kind,
 * glide note, pending restart and state. Parameter changes take effect at the next block() call,
 * which returns the number of output channels.
 */
#include <gtest/gtest.h>

#include "fake_instrument.h"

namespace lantern {
namespace {

using test::FakeInstrument;
using test::FakeRig;
using test::FakeVoice;

// Sample i of a block in which a voice's old note `before` fades out under the one-block fade
// while `after` sounds at full level.
float fadedBlock(int i, float before, float after) {
    // The fade is linear over a 128-sample block: sample 0 keeps the old note at full level, and
    // sample 127 keeps 1/128 of it.
    return before * (1.0f - i / 128.0f) + after;
}

TEST(VoicePool, LimitOfOneStealsTheVoiceWithAOneBlockFade) {
    FakeRig rig(VOICE_MODE_POLY, 1);
    rig.noteOn(60);
    rig.block();
    // A single voice playing key 60 outputs 60.
    EXPECT_FLOAT_EQ(rig.out[0], 60.0f);

    // Key 64 takes key 60's voice: within the block, 60 fades as 64 sounds at full level.
    rig.noteOn(64);  // 60 still held
    rig.block();
    for (int i : {0, 64, 127})
        EXPECT_NEAR(rig.out[i], fadedBlock(i, 60, 64), 1e-4f) << i;
    EXPECT_EQ(rig.instrument->inUse(), 1);
    EXPECT_EQ(rig.voiceOf(60), nullptr);

    // Releasing the second key releases the voice; the first key stays silent.
    FakeVoice* voice = rig.voiceOf(64);
    // Key 60 has lost its voice, so releasing 64 releases the one voice and 60 stays silent.
    rig.noteOff(64);
    EXPECT_EQ(voice->gateOff, 1);
    EXPECT_EQ(rig.voiceOf(60), nullptr);
}

TEST(VoicePool, KeyStruckAgainRetriggersInPolyModeAndGetsAnotherVoiceInModeSix) {
    struct Case {
        int mode;
        int limit;
        int inUse;
    };
    // With limit 4 or 1, polyphonic mode restarts the ringing voice. POLY_NO_RETRIGGER gives the
    // struck key a second voice, so two voices sound at 60 each, 120 in all.
    for (const Case c : {Case{VOICE_MODE_POLY, 4, 1}, Case{VOICE_MODE_POLY, 1, 1},
                         Case{VOICE_MODE_POLY_NO_RETRIGGER, 4, 2}}) {
        FakeRig rig(c.mode, c.limit);
        rig.noteOn(60);
        rig.block();
        FakeVoice* first = rig.voiceOf(60);
        rig.noteOff(60);
        rig.block();
        ASSERT_EQ(first->gateOff, 1);  // ringing out

        rig.noteOn(60);
        rig.block();
        EXPECT_EQ(rig.instrument->inUse(), c.inUse) << c.mode << " " << c.limit;
        // Either the old sound fades under the restarted one, or both ring at full level.
        const bool retriggered = c.inUse == 1;
        EXPECT_EQ(rig.voiceOf(60) == first, retriggered);
        EXPECT_EQ(first->gateOff, retriggered ? 0 : 1);
        // A retriggered voice fades its old 60 under the new 60; otherwise both ring at full
        // level.
        EXPECT_NEAR(rig.out[127], retriggered ? fadedBlock(127, 60, 60) : 120.0f, 1e-4f);
    }
}

TEST(VoicePool, StealPrefersEndedThenOwnKeyThenOldestReleasedVoices) {
    {
        SCOPED_TRACE("an ended voice before a released one");
        FakeRig rig(VOICE_MODE_POLY, 3);
        for (int key : {60, 62, 64})
            rig.noteOn(key);
        rig.noteOff(60);
        FakeVoice* ended = rig.voiceOf(62);
        // finish() marks voice 62 as ended, so it is chosen over the released voice of key 60.
        ended->finish();
        rig.noteOn(65);
        EXPECT_EQ(rig.voiceOf(65), ended);
        EXPECT_EQ(ended->pendingRestart, RESTART_STEAL);
    }
    {
        SCOPED_TRACE("the key's own voice before an older released one (mode 6)");
        // Keys 60 and 62 are both released. Restriking 62 takes 62's own voice, not the older 60.
        FakeRig rig(VOICE_MODE_POLY_NO_RETRIGGER, 3);
        for (int key : {60, 62, 64})
            rig.noteOn(key);
        rig.noteOff(60);
        rig.noteOff(62);
        FakeVoice* own = rig.voiceOf(62);
        rig.noteOn(62);
        EXPECT_EQ(rig.voiceOf(62), own);
    }
    {
        SCOPED_TRACE("the oldest released voice before the policy");
        // Key 62 was released after 64 but started before it. Its voice is the one taken, and the
        // NEWEST policy among held voices is not consulted.
        FakeRig rig(VOICE_MODE_POLY, 3, STEAL_NEWEST);
        for (int key : {60, 62, 64})
            rig.noteOn(key);
        rig.noteOff(64);
        rig.noteOff(62);
        FakeVoice* oldestReleased = rig.voiceOf(62);
        rig.noteOn(65);
        EXPECT_EQ(rig.voiceOf(65), oldestReleased);
    }
}

TEST(VoicePool, PolicyChoosesAmongHeldVoices) {
    struct Case {
        int policy;
        int victimKey;
    };
    // Keys start in the order 64, 60, 62. NEWEST takes 62, OLDEST 64, LOWEST 60 and HIGHEST 64.
    // The out-of-range policy 9 behaves as HIGHEST, matching the clamping test below.
    for (const Case c : {Case{STEAL_NEWEST, 62}, Case{STEAL_OLDEST, 64}, Case{STEAL_LOWEST, 60},
                         Case{STEAL_HIGHEST, 64}, Case{9, 64}}) {
        FakeRig rig(VOICE_MODE_POLY, 3, c.policy);
        for (int key : {64, 60, 62})
            rig.noteOn(key);
        FakeVoice* victim = rig.voiceOf(c.victimKey);
        rig.noteOn(65);
        EXPECT_EQ(rig.voiceOf(65), victim) << "policy " << c.policy;
        EXPECT_EQ(rig.voiceOf(c.victimKey), nullptr) << "policy " << c.policy;
    }
}

TEST(VoicePool, MonophonicModesReturnToTheHeldKeyWithTheNoteOffsVelocity) {
    struct Case {
        int mode;
        int startKind;
    };
    for (const Case c :
         {Case{VOICE_MODE_MONO_RETRIGGER, START_FULL}, Case{VOICE_MODE_MONO_LEGATO, START_LEGATO},
          Case{VOICE_MODE_MONO_LEGATO_FINGERED, START_LEGATO},
          Case{VOICE_MODE_MONO_RETRIGGER_FINGERED, START_FULL}}) {
        FakeRig rig(c.mode, 8);
        rig.noteOn(60, 100);
        rig.block();
        // Monophonic modes cap the limit at 1 even though 8 was asked for.
        EXPECT_EQ(rig.instrument->voiceLimit(), 1);
        rig.noteOn(64, 90);
        rig.block();
        FakeVoice& voice = rig.pooled(0);
        ASSERT_EQ(voice.note, 64);
        const int resetsBefore = voice.resets;

        // Releasing the later key sends the voice back to key 60 with the release velocity 33.
        // Retrigger modes reset the voice once; legato modes keep it running.
        rig.noteOff(64, 33);
        rig.block();
        EXPECT_EQ(voice.note, 60) << c.mode;
        EXPECT_EQ(voice.velocity, 33) << c.mode;
        EXPECT_EQ(voice.lastStartKind, c.startKind) << c.mode;
        EXPECT_EQ(voice.resets - resetsBefore, c.startKind == START_FULL ? 1 : 0) << c.mode;
        // Sample 0 of the block holds the old note 64 at full fade level plus the new 60.
        EXPECT_NEAR(rig.out[0], 64.0f + 60.0f, 1e-4f) << c.mode;
        EXPECT_EQ(voice.gateOff, 0);
        // The glide starts from 64, the key just released.
        EXPECT_EQ(voice.glideNote, 64.0f);  // the released key still counted as held

        // Releasing the last held key finally closes the gate.
        rig.noteOff(60);
        EXPECT_EQ(voice.gateOff, 1) << c.mode;
    }
}

TEST(VoicePool, MonophonicReleaseOfAnEarlierKeyReleasesNothing) {
    FakeRig rig(VOICE_MODE_MONO_LEGATO);
    rig.noteOn(60);
    rig.noteOn(64);
    rig.block();
    // Key 64 is still held as the latest key, so releasing the earlier 60 changes neither note nor
    // gate.
    rig.noteOff(60);
    rig.block();
    EXPECT_EQ(rig.pooled(0).note, 64);
    EXPECT_EQ(rig.pooled(0).gateOff, 0);
}

TEST(VoicePool, GlideStartsFromThePreviousNoteOrInFingeredModesFromAHeldOne) {
    FakeRig poly(VOICE_MODE_POLY);
    poly.noteOn(60);
    // Key 0 is the glide origin before any note has played.
    EXPECT_EQ(poly.voiceOf(60)->glideNote, 0.0f);  // the first note comes from key 0
    poly.noteOn(64);
    EXPECT_EQ(poly.voiceOf(64)->glideNote, 60.0f);

    FakeRig fingered(VOICE_MODE_MONO_LEGATO_FINGERED);
    fingered.noteOn(60);
    // In fingered mode a note struck with nothing else held glides from itself, which is no glide.
    // A note struck while 60 is held glides from 60.
    EXPECT_EQ(fingered.pooled(0).glideNote, 60.0f);
    fingered.noteOn(64);
    EXPECT_EQ(fingered.pooled(0).glideNote, 60.0f);
    fingered.noteOff(64);
    fingered.noteOff(60);
    fingered.noteOn(67);  // nothing held: no glide
    EXPECT_EQ(fingered.pooled(0).glideNote, 67.0f);
}

TEST(VoicePool, NotesBeforeTheFirstBlockAlreadyUseTheSongsVoiceMode) {
    FakeRig rig(VOICE_MODE_MONO_RETRIGGER);
    rig.noteOn(60);
    rig.noteOn(64);
    EXPECT_EQ(rig.instrument->inUse(), 1);
    // Both notes went to one voice even before any block had applied the mode. block() then
    // reports one channel.
    EXPECT_EQ(rig.block(), 1);
    EXPECT_EQ(rig.instrument->inUse(), 1);
    EXPECT_EQ(rig.pooled(0).note, 64);
}

TEST(VoicePool, SilentModeTracksKeysWithoutVoices) {
    FakeRig rig(VOICE_MODE_SILENT);
    rig.noteOn(60);
    EXPECT_EQ(rig.instrument->heldKeys(), 1);
    EXPECT_EQ(rig.instrument->inUse(), 0);
    EXPECT_EQ(rig.block(), 0);
    // With no voices the block returns 0 channels and the output is filled with TINY.
    EXPECT_EQ(rig.out[5], TINY);
}

TEST(VoicePool, LimitAndPolicyAreClampedToThePool) {
    // A limit of 0 and a policy of -5 are raised to 1 and STEAL_NEWEST when the next block applies
    // them.
    FakeRig rig(VOICE_MODE_POLY, 0, -5);
    rig.block();
    EXPECT_EQ(rig.instrument->voiceLimit(), 1);
    EXPECT_EQ(rig.instrument->stealPolicy(), STEAL_NEWEST);
    // A limit of 99 is cut to the pool size and a policy of 9 to STEAL_HIGHEST.
    rig.setParams(VOICE_MODE_POLY, 99, 9);
    rig.block();
    EXPECT_EQ(rig.instrument->voiceLimit(), FakeInstrument::POOL);
    EXPECT_EQ(rig.instrument->stealPolicy(), STEAL_HIGHEST);
}

TEST(VoicePool, ModeOrPolyphonyChangesCutAllNotesButPolicyChangesDoNot) {
    struct Case {
        int param;
        int value;
        bool cuts;
    };
    // Parameters 0, 1 and 2 are the voice mode, polyphony and steal policy, loaded directly and
    // applied at the next block. A cut leaves no voices, returns 0 channels and fills the output
    // with TINY. A policy change keeps 60 + 62 = 122.
    for (const Case c : {Case{0, VOICE_MODE_POLY_NO_RETRIGGER, true}, Case{1, 3, true},
                         Case{2, STEAL_LOWEST, false}}) {
        FakeRig rig;
        rig.noteOn(60);
        rig.noteOn(62);
        rig.block();
        rig.instrument->params.loadValue(c.param, c.value);
        const int result = rig.block();
        EXPECT_EQ(rig.instrument->inUse(), c.cuts ? 0 : 2) << c.param;
        EXPECT_EQ(result, c.cuts ? 0 : 1) << c.param;
        EXPECT_FLOAT_EQ(rig.out[0], c.cuts ? TINY : 122.0f) << c.param;
    }
}

TEST(VoicePool, EndedVoicePlaysOneFadedBlockAndReturnsToThePool) {
    FakeRig rig;
    for (int key : {60, 62, 64})
        rig.noteOn(key);
    rig.block();
    FakeVoice* ended = rig.voiceOf(60);
    ended->finish();
    rig.block();
    // The ended voice of key 60 fades over the block while 62 and 64 sound at full level.
    EXPECT_NEAR(rig.out[64], fadedBlock(64, 60, 62 + 64), 1e-4f);
    EXPECT_EQ(rig.instrument->inUse(), 2);
    EXPECT_EQ(ended->state, VOICE_FREE);
    EXPECT_EQ(rig.voiceOf(60), nullptr);
    // The voices in use fill the first entries and know where they are.
    for (int i = 0; i < rig.instrument->inUse(); ++i) {
        // Voices in use are packed into the first slots, each storing its own slot index. The
        // freed voice lands in slot 2, just past them.
        EXPECT_EQ(rig.instrument->voice(i).index, i);
        EXPECT_NE(&rig.instrument->voice(i), ended);
    }
    EXPECT_EQ(&rig.instrument->voice(2), ended);
}

TEST(VoicePool, RetriggeredVoiceWhoseOldSoundEndsInItsLastBlockStillPlaysTheNewNote) {
    FakeRig rig;
    rig.noteOn(60);
    rig.block();
    rig.noteOff(60);
    FakeVoice* voice = rig.voiceOf(60);
    // The release tail ends during the same block that fades the old sound under the restarted
    // note.
    voice->endDuringRender = true;  // the release tail runs out in the fading block
    rig.noteOn(60);
    rig.block();
    EXPECT_EQ(rig.instrument->inUse(), 1);
    // The ending of the old sound must not free the voice that now carries the new note.
    EXPECT_EQ(voice->state, VOICE_SOUNDING);
    EXPECT_EQ(voice->gateOff, 0);
    rig.block();
    // The next block plays only the new note, with no fade.
    EXPECT_FLOAT_EQ(rig.out[0], 60.0f);
}

}  // namespace
}  // namespace lantern
