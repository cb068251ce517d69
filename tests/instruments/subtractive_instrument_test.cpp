/*
 * Tests for SubtractiveInstrument that build a fresh rig for each case, apply the sawtooth
 * baseline from sawPatch, override a few parameters and only then strike a note. Each test renders
 * audio and measures the captured left and right outputs with the measure helpers: dominant
 * frequency, tone amplitude at a frequency, or rms. Pitch checks skip the first SETTLE samples and
 * search within 5% of the expected frequency, so only a steady tone is judged. The cases cover
 * tuning, bend, pulse width, hard sync, sweep, glide, filtering, routing, pan and the amplitude
 * envelope's timing and voice release.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "instrument_rig.h"
#include "instruments/subtractive_instrument.h"
#include "support/measure.h"

namespace lantern {
namespace {

using Rig = test::InstrumentRig<SubtractiveInstrument>;

// Waveform value for the sawtooth; the pulse test sets waveform 0 instead.
constexpr int SAWTOOTH = 1;
// At 44.1 kHz this skips about 46 ms of onset.
constexpr size_t SETTLE = 2048;  // samples skipped before measuring a steady tone

// One sawtooth oscillator at `level` thousandths through filter 1 as a wide-open low-pass;
// filter 2 passes nothing. The amplitude envelope holds full level and falls in 10 ms after
// the release.
void sawPatch(Rig& rig, int level = 100) {
    // Only oscillator 1 is set here, so other oscillators keep whatever the instrument starts with
    // unless a test sets them.
    rig.set(SUB_WAVEFORM, SAWTOOTH);
    rig.set(SUB_OSC_LEVEL, level);
    rig.set(SUB_CUTOFF, 1000);
    rig.set(SUB_LOW_AMOUNT, 1000);
    rig.set(SUB_POLYPHONY, 32);
    // The 10 ms fall is the gap between the second and third points' times (1 and 11).
    test::setEnvelope(rig.instrument->envelopeDefinition(0),
                      {{0, 1000, SHAPE_HOLD}, {1, 1000, SHAPE_LINEAR}, {11, 0, 0}}, 1);
}

// Gives a view into the rendered signal without copying it; callers must keep from + count within
// the signal's length, as std::span::subspan requires.
std::span<const float> window(const std::vector<float>& signal, size_t from, size_t count) {
    return std::span<const float>(signal).subspan(from, count);
}

// With the defaults the window spans samples 2048 to 10240, which fits in the 11025 samples of a
// 0.25 s render.
double pitchOf(const std::vector<float>& signal, double expectedHz, size_t from = SETTLE,
               size_t count = 8192) {
    return test::dominantFrequency(window(signal, from, count), expectedHz * 0.95,
                                   expectedHz * 1.05);
}

TEST(SubtractiveInstrument, PitchFollowsKeyTuningAndRootSettings) {
    struct Case {
        const char* what;
        int key;
        std::initializer_list<std::pair<int, int>> params;
        int rootTranspose;
        int rootFine;
        double hz;
    };
    // Key 57 is 440 Hz here and 12 keys up doubles it. Fine tune and oscillator fine are in cents:
    // 7 semitones minus 25 cents gives 6.75 semitones. Root fine 100 is one semitone. With no
    // sweep decay, a sweep of 120 holds the pitch an octave up.
    const Case cases[] = {
        {"key 57", 57, {}, 0, 0, 440.0},
        {"key 69", 69, {}, 0, 0, 880.0},
        {"coarse tune", 57, {{SUB_COARSE_TUNE, 12}}, 0, 0, 880.0},
        {"fine tune", 57, {{SUB_FINE_TUNE, 50}}, 0, 0, test::semitonesAbove440(0.5)},
        {"oscillator offsets",
         57,
         {{SUB_OSC_COARSE, 7}, {SUB_OSC_FINE, -25}},
         0,
         0,
         test::semitonesAbove440(6.75)},
        {"sweep without decay", 57, {{SUB_SWEEP, 120}}, 0, 0, 880.0},
        {"global transpose", 57, {}, 12, 0, 880.0},
        {"global fine tune", 57, {}, 0, 100, test::semitonesAbove440(1.0)},
    };
    for (const Case& c : cases) {
        // A new rig per case keeps one case's settings from leaking into the next.
        Rig rig(createSubtractiveInstrument);
        sawPatch(rig);
        for (auto [param, value] : c.params)
            rig.set(param, value);
        // Root settings 0 and 1 act as the global transpose in semitones and the global fine tune
        // in cents. They must be in place before the note starts.
        rig.root->settings[0] = c.rootTranspose;
        rig.root->settings[1] = c.rootFine;
        rig.noteOn(c.key);
        rig.renderSeconds(0.25);
        // Both channels must land within half a cent of the target.
        EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, c.hz), c.hz), 0.0, 0.5) << c.what;
        EXPECT_NEAR(test::cents(pitchOf(rig.rightOut, c.hz), c.hz), 0.0, 0.5) << c.what;
    }
}

TEST(SubtractiveInstrument, PitchBendMovesInWholeSteps) {
    struct Case {
        int d1, d2;  // the wheel's 14 bits
        int down, up, downStep, upStep;
        double semitones;
    };
    // The 14-bit value is d1 + 128 x d2, with centre 8192. For {102, 108} it is 13926, which is
    // (13926 - 8192) / 8192 = +0.70 of the range. With an up amount of 200 that gives 140 cents;
    // steps of 100 keep 100 cents and steps of 30 keep 4 x 30 = 120. For {25, 19} it is 2457, or
    // -0.70, and the down amount of -200 gives -140 cents, truncated to -100.
    const Case cases[] = {
        {0, 64, 200, 200, 100, 100, 0.0},   // centre: just above 0, truncated away
        {102, 108, 0, 200, 100, 100, 1.0},  // +0.70: 140 cents in steps of 100
        {102, 108, 0, 200, 100, 30, 1.2},   // steps of 30 cents
        {102, 108, 0, 200, 100, 0, 1.4},    // no steps: whole cents
        {25, 19, -200, 0, 100, 100, -1.0},  // -0.70, a negative amount bends down
    };
    for (const Case& c : cases) {
        Rig rig(createSubtractiveInstrument);
        sawPatch(rig);
        rig.set(SUB_BEND_DOWN, c.down);
        rig.set(SUB_BEND_UP, c.up);
        rig.set(SUB_BEND_STEP_DOWN, c.downStep);
        rig.set(SUB_BEND_STEP_UP, c.upStep);
        // 0xE0 is a MIDI pitch-bend message. It is sent before the note-on so the note starts
        // already bent.
        rig.send(0xE0, c.d1, c.d2);
        rig.noteOn(57);
        rig.renderSeconds(0.25);
        const double hz = test::semitonesAbove440(c.semitones);
        EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, hz), hz), 0.0, 0.5) << c.semitones;
    }
}

TEST(SubtractiveInstrument, PulseThresholdSetsTheSquaresDutyCycle) {
    struct Case {
        int threshold;
        double low, high;  // second harmonic / fundamental
    };
    // A 50% square has no second harmonic; a 25% pulse has sin(pi/2) / 2 / sin(pi/4) = 0.71.
    for (const Case c : {Case{0, 0.0, 0.02}, Case{5000, 0.0, 0.02}, Case{7500, 0.6, 0.8}}) {
        Rig rig(createSubtractiveInstrument);
        sawPatch(rig);
        rig.set(SUB_WAVEFORM, 0);
        rig.set(SUB_PULSE_THRESHOLD, c.threshold);
        // Key 45 is 220 Hz, so the ratio compares the 440 Hz second harmonic with the 220 Hz
        // fundamental.
        rig.noteOn(45);
        rig.renderSeconds(0.25);
        const auto tone = window(rig.leftOut, SETTLE, 8192);
        const double ratio = test::toneAmplitude(tone, 440.0) / test::toneAmplitude(tone, 220.0);
        EXPECT_GE(ratio, c.low) << c.threshold;
        EXPECT_LE(ratio, c.high) << c.threshold;
    }
}

TEST(SubtractiveInstrument, HardSyncRestartsTheSlaveAtTheMastersHalfCycles) {
    for (int sync : {0, 1}) {
        Rig rig(createSubtractiveInstrument);
        sawPatch(rig);
        // Adding 1, 2, ... to a parameter id addresses the same parameter of oscillator 2, 3, ...
        rig.set(SUB_OSC_LEVEL, 0);  // the master at 220 Hz is not heard
        rig.set(SUB_WAVEFORM + 1, SAWTOOTH);
        rig.set(SUB_OSC_LEVEL + 1, 100);
        rig.set(SUB_OSC_COARSE + 1, 7);  // 329.6 Hz
        rig.set(SUB_SYNC + 1, sync);
        rig.noteOn(45);
        rig.renderSeconds(0.25);
        // Restarted twice per master cycle, the slave repeats at 440 Hz.
        const double at440 = test::toneAmplitude(window(rig.leftOut, SETTLE, 8192), 440.0);
        // An unsynced 329.6 Hz sawtooth has no partial at 440 Hz. With sync on, the restarts at
        // the master's half cycles put energy there.
        if (sync == 0) {
            EXPECT_LT(at440, 0.002);
        } else {
            EXPECT_GT(at440, 0.02);
        }
    }
}

TEST(SubtractiveInstrument, SweepDecaysOntoTheNote) {
    Rig rig(createSubtractiveInstrument);
    sawPatch(rig);
    rig.set(SUB_SWEEP, 120);        // an octave up
    rig.set(SUB_SWEEP_DECAY, 200);  // to 1/1000 in 0.2 s
    rig.noteOn(57);
    rig.renderSeconds(1.0);
    // The first 1024 samples (23 ms) must still sound above 587 Hz, five semitones over the note.
    // That is the sweep before most of its decay.
    EXPECT_GT(test::dominantFrequency(window(rig.leftOut, 0, 1024), 450.0, 1000.0),
              test::semitonesAbove440(5.0));
    // By sample 30000 (about 680 ms) the sweep has decayed and the pitch must be back on 440 Hz.
    EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, 440.0, 30000), 440.0), 0.0, 0.5);
}

TEST(SubtractiveInstrument, GlideComesFromThePreviousNote) {
    test::expectGlideFromThePreviousNote<SubtractiveInstrument>(
        createSubtractiveInstrument, [](Rig& rig) { sawPatch(rig); }, SUB_GLIDE_TIME);
}

// Key 57 sits an octave below the 878 Hz corner and key 81 (1760 Hz) an octave above it. Each
// amplitude is divided by the same key's amplitude at cutoff 1000, which cancels the sawtooth's
// own fall-off across harmonics.
TEST(SubtractiveInstrument, LowPassCutsAnOctaveAboveItsCutoffMoreThanAnOctaveBelow) {
    // Cutoff control 0.5: coefficient 0.125, a corner at 44100 / pi x asin(0.0625) = 878 Hz.
    auto fundamental = [](int key, int cutoff) {
        Rig rig(createSubtractiveInstrument);
        sawPatch(rig);
        rig.set(SUB_CUTOFF, cutoff);
        rig.noteOn(key);
        rig.renderSeconds(0.25);
        return test::toneAmplitude(window(rig.leftOut, SETTLE, 8192),
                                   440.0 * std::pow(2.0, (key - 57) / 12.0));
    };
    const double below = test::toDb(fundamental(57, 500) / fundamental(57, 1000));  // 440 Hz
    const double above = test::toDb(fundamental(81, 500) / fundamental(81, 1000));  // 1760 Hz
    EXPECT_GT(below, -3.0);
    EXPECT_LT(above, below - 9.0);
}

// sawPatch(rig, 0) silences oscillator 1, and filter 2's cutoff is opened so only routing and
// linking decide whether oscillator 3 is heard.
TEST(SubtractiveInstrument, FilterRoutingAndLinking) {
    struct Case {
        const char* what;
        int routing;
        int link;
        bool sounds;
    };
    // Only oscillator 3 plays (into B); filter 2 has no output amounts of its own.
    const Case cases[] = {
        {"serial: filter 1 hears only A", 0, 0, false},
        {"parallel: filter 1 hears B too", 1000, 0, true},
        {"linked: filter 2 takes filter 1's amounts", 0, 1, true},
    };
    for (const Case& c : cases) {
        Rig rig(createSubtractiveInstrument);
        sawPatch(rig, 0);
        rig.set(SUB_WAVEFORM + 2, SAWTOOTH);
        rig.set(SUB_OSC_LEVEL + 2, 100);
        rig.set(SUB_CUTOFF + 1, 1000);
        rig.set(SUB_ROUTING, c.routing);
        rig.set(SUB_LINK_FILTERS, c.link);
        rig.noteOn(57);
        rig.renderSeconds(0.1);
        // The 0.1 s render is 4410 samples, enough for a 2048-sample window after SETTLE.
        const double level = test::rms(window(rig.leftOut, SETTLE, 2048));
        if (c.sounds) {
            EXPECT_GT(level, 0.01) << c.what;
        } else {
            EXPECT_LT(level, 1e-9) << c.what;
        }
    }
}

TEST(SubtractiveInstrument, PanSharesFilterOutputsBetweenTheSides) {
    struct Case {
        int pan;
        double leftShare;  // rms left / (rms left + rms right)
    };
    // A hard pan leaves power shares of 0.999 and 0.001. Rms follows their square roots, so the
    // left share is 0.9995 / (0.9995 + 0.0316), about 0.969.
    const double hard = std::sqrt(0.999) / (std::sqrt(0.999) + std::sqrt(0.001));
    for (const Case c : {Case{-1000, hard}, Case{0, 0.5}, Case{1000, 1.0 - hard},
                         Case{2000, 0.0}}) {  // beyond the range: one side silent, not NaN
        Rig rig(createSubtractiveInstrument);
        sawPatch(rig);
        rig.set(SUB_PAN_1, c.pan);
        rig.noteOn(57);
        rig.renderSeconds(0.1);
        const double left = test::rms(window(rig.leftOut, SETTLE, 2048));
        const double right = test::rms(window(rig.rightOut, SETTLE, 2048));
        EXPECT_NEAR(left / (left + right), c.leftShare, 1e-3) << c.pan;
    }
}

TEST(SubtractiveInstrument, AmplitudeEnvelopeShapesTheLevelAndItsEndEndsTheVoice) {
    Rig rig(createSubtractiveInstrument);
    sawPatch(rig);
    // Up in 100 ms, down to half in 100 ms and hold; after the release, to 0 in 100 ms.
    test::setEnvelope(
        rig.instrument->envelopeDefinition(0),
        {{0, 0, SHAPE_LINEAR}, {100, 1000, SHAPE_LINEAR}, {200, 500, SHAPE_LINEAR}, {300, 0, 0}},
        2);
    rig.noteOn(57);
    // 207 blocks of 128 samples are 26496 samples, or 600.8 ms.
    const int heldBlocks = 207;  // 601 ms
    rig.render(heldBlocks);
    rig.noteOff(57);
    int tail = 0;
    // The tail is rendered block by block and appended to leftOut so release times index the same
    // signal as the held part. The loop stops when a block reports no output, or after 1000
    // blocks.
    while (rig.block() != 0 && tail < 1000) {
        rig.leftOut.insert(rig.leftOut.end(), rig.left.data(), rig.left.data() + RENDER_BLOCK);
        ++tail;
    }

    // Windows of ten periods of 440 Hz, centred on the time given.
    const size_t span = 1002;
    auto levelAt = [&](double ms) {
        // 44.1 samples per millisecond at 44.1 kHz.
        const auto centre = static_cast<size_t>(ms * 44.1);
        return test::rms(window(rig.leftOut, centre - span / 2, span));
    };
    // At 450 ms the envelope holds at half level, so twice that window's rms stands for full
    // level.
    const double fullScale = 2.0 * levelAt(450.0);
    const double releaseMs = heldBlocks * RENDER_BLOCK / 44.1;
    struct Point {
        double ms;
        double level;
    };
    // The rise reaches 0.5 at 50 ms and 0.8 at 80 ms. Halfway down from 1 to 0.5 gives 0.75 at 150
    // ms, and the hold gives 0.5 at 300 ms. Fifty ms into the 100 ms release from 0.5, the level
    // is 0.25.
    for (const Point p : {Point{50, 0.5}, Point{80, 0.8}, Point{150, 0.75}, Point{300, 0.5},
                          Point{releaseMs + 50, 0.25}}) {
        EXPECT_NEAR(levelAt(p.ms) / fullScale, p.level, 0.03) << p.ms << " ms";
    }
    // 100 ms of release is 34.5 blocks; one more plays the faded end.
    EXPECT_GE(tail, 35);
    EXPECT_LE(tail, 36);
    // The finished voice must have gone back to the pool.
    EXPECT_EQ(rig.instrument->inUse(), 0);
}

}  // namespace
}  // namespace lantern
