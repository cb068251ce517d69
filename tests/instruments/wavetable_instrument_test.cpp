/*
 * Tests WavetableInstrument through an InstrumentRig: each case builds a fresh rig, applies
 * sinePatch or routingPatch, changes a few parameters, plays notes and renders, then measures
 * pitch, tone amplitude or spectrum of the left or right output with the support/measure helpers.
 * Parameters are always set before noteOn, so each note starts with the patch in place. The shared
 * constants pick the sine and sawtooth banks and fix the analysis window that pitchOf and
 * amplitudeAt read. The last test writes a unit tree holding the instrument to a chunk, loads it
 * into a new tree and checks that writing it again gives the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "engine/byte_stream.h"
#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "engine/wavetable_spectra.h"
#include "instrument_rig.h"
#include "instruments/wavetable_instrument.h"
#include "mixer/channel_unit.h"
#include "mixer/root_mixer.h"
#include "song/unit_types.h"
#include "support/measure.h"

namespace lantern {
namespace {

using Rig = test::InstrumentRig<WavetableInstrument>;
using Settings = std::initializer_list<std::pair<int, int>>;

// Bank indices are twice the waveform number, the same indexing the oscillator tests use with
// wavetableBanks().bank.
constexpr int SAWTOOTH_BANK = 2 * WAVEFORM_SAWTOOTH;
constexpr int SINE_BANK = 2 * WAVEFORM_SINE;
// Warp value given to every oscillator in sinePatch; the pitch and amplitude tests expect an
// undistorted sine with it.
constexpr int NO_WARP = 5000;
constexpr size_t SETTLE = 2048;  // samples skipped before measuring a steady tone
// With SPAN samples at 44100 Hz a spectrum bin is 44100 / 8192 ≈ 5.38 Hz wide. SETTLE + SPAN =
// 10240 samples ≈ 0.232 s, so each render that window reads must last at least that long.
constexpr size_t SPAN = 8192;

// Oscillator 1 alone at full level: a cubic sine through filter 1 as a plain gain of 1.
// Envelope 1 holds full level while the key is down and falls in 10 ms after the release.
void sinePatch(Rig& rig) {
    rig.set(WT_MASTER_LEVEL, 1000);
    rig.set(WT_OSC_LEVEL, 1000);
    // All oscillators get the same table, interpolation and warp, so the tests that raise the
    // level of oscillator 2 or 3 also hear a sine.
    for (int j = 0; j < WavetableVoice::OSCILLATORS; ++j) {
        rig.set(WT_INTERPOLATION + j, INTERPOLATION_CUBIC);
        rig.set(WT_WAVETABLE + j, SINE_BANK);
        rig.set(WT_WARP + j, NO_WARP);
    }
    rig.set(WT_FILTER_MODE, FILTER_GAIN_ONLY);
    rig.set(WT_FILTER_GAIN, 1000);
    rig.set(WT_POLYPHONY, 32);
    test::setEnvelope(rig.instrument->envelopeDefinition(0),
                      {{0, 1000, SHAPE_HOLD}, {1, 1000, SHAPE_LINEAR}, {11, 0, 0}}, 1);
}

// Pairs are set in list order, so a later pair overrides an earlier one and any earlier setting of
// the same parameter, such as a case's values after sinePatch.
void apply(Rig& rig, Settings settings) {
    for (auto [param, value] : settings)
        rig.set(param, value);
}

// The signal must hold at least from + count samples; otherwise subspan's precondition is broken.
std::span<const float> window(const std::vector<float>& signal, size_t from = SETTLE,
                              size_t count = SPAN) {
    return std::span<const float>(signal).subspan(from, count);
}

// The search is limited to ±3 % of the expected frequency (for 440 Hz, 426.8 to 453.2 Hz), so
// other partials or a second note in the same signal are not picked up.
double pitchOf(const std::vector<float>& signal, double expectedHz, size_t from = SETTLE) {
    return test::dominantFrequency(window(signal, from), expectedHz * 0.97, expectedHz * 1.03);
}

double amplitudeAt(const std::vector<float>& signal, double hz) {
    return test::toneAmplitude(window(signal), hz);
}

// The engine's bipolar draws: seed 0 gives 33939 / 65535, the next draw 6514 / 65535.
constexpr double FIRST_DRAW = 33939.0 * 2.0 / 65535.0 - 1.0;
// Both draws map a 0..65535 value onto -1..1: FIRST_DRAW ≈ 0.0358 and SECOND_DRAW ≈ -0.8012. A
// detune amount of 3000 then gives 3 × 0.0358 ≈ 0.107 semitones.
constexpr double SECOND_DRAW = 6514.0 * 2.0 / 65535.0 - 1.0;

TEST(WavetableInstrument, PitchFollowsKeyTuningDetuneBendAndRootSettings) {
    struct Case {
        const char* what;
        int key;
        Settings params;
        int rootTranspose, rootFine;
        // {0, 64} is the centre value 8192. {102, 108} is 108 × 128 + 102 = 13926, or +5734 / 8192
        // ≈ +0.70. {25, 19} is 2457, or -5735 / 8192 ≈ -0.70.
        std::pair<int, int> wheel;  // the 14 bits, low byte first
        double semitones;           // above 440 Hz
    };
    // Key 57 sounds at 440 Hz. Tuning values in cents add hundredths of a semitone: 7 semitones
    // and -25 cents give 6.75. A 200-cent bend range at +0.70 gives 1.4 semitones, which steps of
    // 100 cents reduce to 1.0.
    const Case cases[] = {
        {"key 57", 57, {}, 0, 0, {0, 64}, 0.0},
        {"key 69", 69, {}, 0, 0, {0, 64}, 12.0},
        {"coarse tune", 57, {{WT_COARSE_TUNE, 12}}, 0, 0, {0, 64}, 12.0},
        {"fine tune", 57, {{WT_FINE_TUNE, 50}}, 0, 0, {0, 64}, 0.5},
        {"oscillator offsets", 57, {{WT_OSC_COARSE, 7}, {WT_OSC_FINE, -25}}, 0, 0, {0, 64}, 6.75},
        {"global transpose and fine tune", 57, {}, 12, 100, {0, 64}, 13.0},
        {"fixed detune from seed 0", 57, {{WT_DETUNE, 2000}}, 0, 0, {0, 64}, 2.0 * FIRST_DRAW},
        {"random detune, first note",
         57,
         {{WT_RANDOM_DETUNE, 3000}},
         0,
         0,
         {0, 64},
         3.0 * FIRST_DRAW},
        {"bend +0.70 in steps of 100 cents",
         57,
         {{WT_BEND_UP, 200}, {WT_BEND_STEP_UP, 100}},
         0,
         0,
         {102, 108},
         1.0},
        {"bend +0.70 without steps", 57, {{WT_BEND_UP, 200}}, 0, 0, {102, 108}, 1.4},
        {"bend -0.70, a negative amount bends down",
         57,
         {{WT_BEND_DOWN, -200}, {WT_BEND_STEP_DOWN, 100}},
         0,
         0,
         {25, 19},
         -1.0},
    };
    for (const Case& c : cases) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        apply(rig, c.params);
        // Settings 0 and 1 of the root unit are the song-wide transpose and fine tune. A fine
        // value of 100 adds one semitone to the 12 of transpose.
        rig.root->settings[0] = c.rootTranspose;
        rig.root->settings[1] = c.rootFine;
        // The bend message (status 0xE0, low byte then high byte) is sent before the note, so the
        // note starts already bent.
        rig.send(0xE0, c.wheel.first, c.wheel.second);
        rig.noteOn(c.key);
        rig.renderSeconds(0.25);
        const double hz = test::semitonesAbove440(c.semitones);
        // Each case must land within half a cent of its expected pitch.
        EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, hz), hz), 0.0, 0.5) << c.what;
    }
}

TEST(WavetableInstrument, RandomDetuneDrawsFromTheInstrumentsGeneratorAtEveryStart) {
    // Two voices, each with its own generator at 0: the second note's detune is the
    // instrument's second draw, not a voice's first.
    Rig rig(createWavetableInstrument);
    sinePatch(rig);
    rig.set(WT_RANDOM_DETUNE, 1000);
    rig.noteOn(57);
    rig.noteOn(64);
    rig.renderSeconds(0.25);
    const double first = test::semitonesAbove440(FIRST_DRAW);
    // Key 64 is 7 semitones above 57. Adding the second draw gives about 6.2 semitones (≈ 630 Hz),
    // far outside the ±3 % window around the first note's ≈ 440.9 Hz, so both pitches can be
    // measured in the one mixed signal.
    const double second = test::semitonesAbove440(7.0 + SECOND_DRAW);
    EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, first), first), 0.0, 0.5);
    EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, second), second), 0.0, 0.5);
}

TEST(WavetableInstrument, StereoDetunesTheTwoGroupsAndMonoRendersOneChannel) {
    Rig stereo(createWavetableInstrument);
    sinePatch(stereo);
    stereo.set(WT_STEREO, 1);
    stereo.set(WT_STEREO_DETUNE, 1000);
    stereo.noteOn(57);
    // With stereo on, block() returns 2; the mono rig below gets 1.
    EXPECT_EQ(stereo.block(), 2);
    stereo.renderSeconds(0.25);
    // A stereo detune of 1000 moves the two groups one semitone down and one semitone up.
    const double low = test::semitonesAbove440(-1.0), high = test::semitonesAbove440(1.0);
    EXPECT_NEAR(test::cents(pitchOf(stereo.leftOut, low), low), 0.0, 0.5);
    EXPECT_NEAR(test::cents(pitchOf(stereo.rightOut, high), high), 0.0, 0.5);

    Rig mono(createWavetableInstrument);
    sinePatch(mono);
    mono.set(WT_STEREO_DETUNE, 1000);  // no second group to detune against
    mono.noteOn(57);
    // The right buffer is filled with a marker value. It is still intact after 20 blocks, so a
    // mono instrument never writes the second channel.
    std::fill(mono.right.data(), mono.right.data() + RENDER_BLOCK, 7.0f);
    for (int b = 0; b < 20; ++b)
        EXPECT_EQ(mono.block(), 1);
    EXPECT_TRUE(std::all_of(mono.right.data(), mono.right.data() + RENDER_BLOCK,
                            [](float x) { return x == 7.0f; }));
    mono.renderSeconds(0.25);
    EXPECT_NEAR(test::cents(pitchOf(mono.leftOut, 440.0), 440.0), 0.0, 0.5);
}

TEST(WavetableInstrument, NegativePhaseOffsetFixesThePitchWhateverTheNote) {
    for (int key : {30, 57, 90}) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        apply(rig, {{WT_PHASE_OFFSET, -1000},
                    {WT_OSC_COARSE, 7},
                    {WT_OSC_FINE, 20},
                    {WT_STEREO, 1},
                    {WT_STEREO_DETUNE, 2000}});
        rig.noteOn(key);
        rig.renderSeconds(0.25);
        const double left = test::semitonesAbove440(7.2 - 2.0),
                     right = test::semitonesAbove440(7.2 + 2.0);
        EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, left), left), 0.0, 0.5) << key;
        EXPECT_NEAR(test::cents(pitchOf(rig.rightOut, right), right), 0.0, 0.5) << key;
    }
}

// Keys 81 to 110 put the fundamental between 1760 Hz and about 9.3 kHz, so sawtooth harmonics
// reach well past Nyquist unless the bank limits them.
TEST(WavetableInstrument, SawtoothAtHighNotesHasNothingAboveTwentyKilohertz) {
    struct Case {
        int key;
        int interpolation;
        Settings extra;
    };
    const Case cases[] = {
        {81, INTERPOLATION_LINEAR, {}},
        {93, INTERPOLATION_CUBIC, {}},
        {100, INTERPOLATION_CUBIC, {}},
        {105, INTERPOLATION_LINEAR, {}},
        {110, INTERPOLATION_CUBIC, {}},
        {96, INTERPOLATION_CUBIC, {{WT_UNISON_COUNT, 7}, {WT_UNISON_SPREAD, 300}}},
        {96, INTERPOLATION_CUBIC, {{WT_SUB_LEVEL, 500}}},
    };
    for (const Case& c : cases) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        // Only oscillator 1's table and interpolation change; it is the only oscillator that
        // sinePatch makes audible.
        rig.set(WT_WAVETABLE, SAWTOOTH_BANK);
        rig.set(WT_INTERPOLATION, c.interpolation);
        apply(rig, c.extra);
        rig.noteOn(c.key);
        rig.renderSeconds(0.3);
        const std::vector<double> spectrum = test::magnitudeSpectrum(window(rig.leftOut));
        const double binHz = 44100.0 / SPAN;
        // Unison copies spread the fundamental over a few percent around the note.
        const double f0 = test::semitonesAbove440(c.key - 57.0);
        // Scans from the bin at or below fromHz up to the last bin not above toHz, and stops at
        // the spectrum's end. For 20 kHz to 22050 Hz that covers bins 3715 to 4096.
        auto peakBetween = [&](double fromHz, double toHz) {
            double peak = 0.0;
            for (auto k = static_cast<size_t>(fromHz / binHz);
                 k < spectrum.size() && k * binHz <= toHz; ++k)
                peak = std::max(peak, spectrum[k]);
            return peak;
        };
        const double fundamental = peakBetween(f0 * 0.97, f0 * 1.03);
        const double above = peakBetween(20000.0, 22050.0);
        // The fundamental must be clearly present, so the -60 dB ratio below is not measured
        // against a near-silent note.
        EXPECT_GT(fundamental, 0.3) << c.key;
        EXPECT_LT(test::toDb(above / fundamental), -60.0) << c.key;
    }
}

TEST(WavetableInstrument, MixAddsLevelsAndRingProducts) {
    // Oscillators 2 and 3 sound 7 and 12 semitones above oscillator 1's 440 Hz. A product of
    // two unit sines holds their sum and difference frequencies at half amplitude each.
    const double f1 = 440.0, f2 = test::semitonesAbove440(7.0), f3 = 880.0;
    struct Case {
        const char* what;
        Settings levels;
        double hz, amplitude;
        double silentHz;  // a frequency that must be absent
    };
    const Case cases[] = {
        {"master scales each level", {{WT_MASTER_LEVEL, 500}, {WT_OSC_LEVEL, 500}}, f1, 0.25, f2},
        {"oscillator 2", {{WT_OSC_LEVEL, 0}, {WT_OSC_LEVEL + 1, 700}}, f2, 0.7, f1},
        {"oscillator 3", {{WT_OSC_LEVEL, 0}, {WT_OSC_LEVEL + 2, 700}}, f3, 0.7, f1},
        {"1 x 2", {{WT_OSC_LEVEL, 0}, {WT_RING_1_2, 1000}}, f1 + f2, 0.5, f1},
        {"2 x 3", {{WT_OSC_LEVEL, 0}, {WT_RING_2_3, 1000}}, f2 + f3, 0.5, f2},
        {"1 x 3", {{WT_OSC_LEVEL, 0}, {WT_RING_1_3, 1000}}, f1 + f3, 0.5, f3},
    };
    for (const Case& c : cases) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        // Oscillators 2 and 3 are offset by 7 and 12 semitones (≈ 659.26 Hz and 880 Hz) for every
        // case.
        rig.set(WT_OSC_COARSE + 1, 7);
        rig.set(WT_OSC_COARSE + 2, 12);
        apply(rig, c.levels);
        rig.noteOn(57);
        rig.renderSeconds(0.3);
        EXPECT_NEAR(amplitudeAt(rig.leftOut, c.hz), c.amplitude, 0.01) << c.what;
        EXPECT_LT(amplitudeAt(rig.leftOut, c.silentHz), 1e-3) << c.what;
    }
}

// Only oscillator 1's level is set to 0. A resonant low-pass is switched in so that the filter
// stage also runs while the output stays below 1e-10.
TEST(WavetableInstrument, WithEveryLevelAtZeroOnlyTheAntiDenormalOffsetRemains) {
    Rig rig(createWavetableInstrument);
    sinePatch(rig);
    rig.set(WT_OSC_LEVEL, 0);
    rig.set(WT_FILTER_MODE, FILTER_LOW_PASS);
    rig.set(WT_FILTER_CUTOFF, 500);
    rig.set(WT_FILTER_RESONANCE, 500);
    rig.noteOn(57);
    EXPECT_EQ(rig.block(), 1);
    rig.renderSeconds(0.1);
    EXPECT_LT(test::peak(rig.leftOut), 1e-10);
}

TEST(WavetableInstrument, MixFeedbackAddsTheGroupsLastFirstSample) {
    // Oscillator 1 stands still a quarter cycle into its sine (far too low to move, its key
    // tracking off), so it is a steady 1.0. With the level 0.5 and feedback k = 0.1 x P72,
    // each block's first sample y settles where y = 0.5 + k y.
    struct Case {
        int feedback;
        double settled;
    };
    // Feedback k is the setting / 10000. For 5000, y = 0.5 + 0.5 y settles at 1.0. For -5000, y =
    // 0.5 - 0.5 y settles at 1/3. For 0 it stays at 0.5.
    for (const Case c : {Case{0, 0.5}, Case{5000, 1.0}, Case{-5000, 1.0 / 3.0}}) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        apply(rig, {{WT_PHASE_OFFSET, -250},
                    {WT_OSC_COARSE, -400},
                    {WT_OSC_LEVEL, 500},
                    {WT_MIX_FEEDBACK, c.feedback}});
        rig.noteOn(57);
        rig.renderSeconds(0.2);
        // The output is constant once settled, so the mean of the last 1024 samples equals the
        // settled value. The render must hold at least 1024 samples.
        const auto tail = window(rig.leftOut, rig.leftOut.size() - 1024, 1024);
        const double mean = std::accumulate(tail.begin(), tail.end(), 0.0) / 1024.0;
        EXPECT_NEAR(mean, c.settled, 1e-4) << c.feedback;
    }
}

TEST(WavetableInstrument, PhaseModulationRunsNoiseToOscillatorOneToTwoToThree) {
    // Oscillators at 440, 659.26 and 880 Hz. A carrier modulated by a sine gains sidebands at
    // its frequency plus the modulator's, so the sideband names the oscillator that modulates;
    // that oscillator is computed even when it is not heard itself. Noise spreads the
    // carrier's energy between its harmonics.
    const double f1 = 440.0, f2 = test::semitonesAbove440(7.0), f3 = 880.0;
    struct Case {
        const char* what;
        Settings params;
        double carrierHz, probeHz;
        // True when the probe frequency must carry energy (above 1e-3); false when it must stay
        // below 1e-4.
        bool modulated;
    };
    const Case cases[] = {
        {"oscillator 2 alone", {{WT_OSC_LEVEL + 1, 1000}}, f2, f2 + f1, false},
        {"oscillator 1 into 2",
         {{WT_OSC_LEVEL + 1, 1000}, {WT_MODULATION + 1, 300}},
         f2,
         f2 + f1,
         true},
        {"oscillator 2 into 3",
         {{WT_OSC_LEVEL + 2, 1000}, {WT_MODULATION + 2, 300}},
         f3,
         f3 + f2,
         true},
        {"oscillator 1 alone", {{WT_OSC_LEVEL, 1000}}, f1, 1000.0, false},
        {"noise into oscillator 1", {{WT_OSC_LEVEL, 1000}, {WT_MODULATION, 300}}, f1, 1000.0, true},
    };
    for (const Case& c : cases) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        // Every case uses the same noise shaping and oscillator offsets; only c.params decides
        // which oscillator is heard and which modulation is on.
        apply(rig, {{WT_OSC_LEVEL, 0},
                    {WT_OSC_COARSE + 1, 7},
                    {WT_OSC_COARSE + 2, 12},
                    {WT_NOISE_LOW, 1000},
                    {WT_NOISE_FREQUENCY, 1000},
                    {WT_NOISE_DAMPING, 500}});
        apply(rig, c.params);
        rig.noteOn(57);
        rig.renderSeconds(0.3);
        EXPECT_GT(amplitudeAt(rig.leftOut, c.carrierHz), 0.3) << c.what;
        const double probe = amplitudeAt(rig.leftOut, c.probeHz);
        if (c.modulated) {
            EXPECT_GT(probe, 1e-3) << c.what;
        } else {
            EXPECT_LT(probe, 1e-4) << c.what;
        }
    }
}

TEST(WavetableInstrument, NoiseFilterShapesTheNoise) {
    // F = (0.6 / 2)^3 = 0.027 puts the corner near 0.027 x 88200 / (2 pi) = 379 Hz, the filter
    // running twice per sample; Q = 1.
    auto bands = [](int amountParam) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        apply(rig, {{WT_OSC_LEVEL, 0},
                    {WT_NOISE_LEVEL, 1000},
                    {amountParam, 1000},
                    {WT_NOISE_FREQUENCY, 600},
                    {WT_NOISE_DAMPING, 1000}});
        rig.noteOn(57);
        rig.renderSeconds(0.3);
        const std::vector<double> spectrum = test::magnitudeSpectrum(window(rig.leftOut));
        // Averages the magnitude bins from the one at or below fromHz up to the last one below
        // toHz. For example, 300 to 480 Hz takes bins 55 to 89.
        auto mean = [&](double fromHz, double toHz) {
            const double binHz = 44100.0 / SPAN;
            double sum = 0.0;
            int n = 0;
            for (auto k = static_cast<size_t>(fromHz / binHz); k * binHz < toHz; ++k, ++n)
                sum += spectrum[k];
            return sum / n;
        };
        struct {
            double low, corner, high;
        } levels{mean(20.0, 60.0), mean(300.0, 480.0), mean(5000.0, 15000.0)};
        return levels;
    };
    const auto lowPass = bands(WT_NOISE_LOW);
    // As a low-pass at about 379 Hz, the 20 to 60 Hz band must stand at least 40 dB above the 5 to
    // 15 kHz band.
    EXPECT_GT(test::toDb(lowPass.low / lowPass.high), 40.0);
    const auto bandPass = bands(WT_NOISE_BAND);
    // As a band-pass, the band around the corner must rise at least 10 dB above both the low and
    // the high band.
    EXPECT_GT(test::toDb(bandPass.corner / bandPass.low), 10.0);
    EXPECT_GT(test::toDb(bandPass.corner / bandPass.high), 10.0);
}

// A 220 Hz sawtooth through the two filters: filter 1 a low-pass at 990 Hz, filter 2 a
// high-pass at 3960 Hz, both with a damping near 1. The filters run twice per sample, so a
// cutoff target c puts the corner near c x 22050 Hz: 0.212^2 and 0.424^2.
void routingPatch(Rig& rig) {
    // Key 45 in renderRouting gives the 220 Hz fundamental, so 990 Hz sits between harmonics 4 and
    // 5 and 3960 Hz at harmonic 18.
    sinePatch(rig);
    apply(rig, {{WT_WAVETABLE, SAWTOOTH_BANK},
                {WT_FILTER_MODE, FILTER_LOW_PASS},
                {WT_FILTER_CUTOFF, 212},
                {WT_FILTER_RESONANCE, 62},
                {WT_FILTER_MODE + 1, FILTER_HIGH_PASS},
                {WT_FILTER_GAIN + 1, 1000},
                {WT_FILTER_CUTOFF + 1, 424},
                {WT_FILTER_RESONANCE + 1, 62}});
}

// Each call builds its own rig, so no filter or voice state carries from one rendering to the
// next.
std::vector<float> renderRouting(Settings settings) {
    Rig rig(createWavetableInstrument);
    routingPatch(rig);
    apply(rig, settings);
    rig.noteOn(45);
    rig.renderSeconds(0.3);
    return rig.leftOut;
}

TEST(WavetableInstrument, FilterRoutingsRunOneFilterBothInParallelOrInSeries) {
    // The reference turns filter 1 into a plain gain, so h1 (220 Hz) and h20 (4400 Hz, the 20th
    // harmonic) are the unfiltered sawtooth's levels.
    const std::vector<float> open = renderRouting({{WT_FILTER_MODE, FILTER_GAIN_ONLY}});
    const double h1 = amplitudeAt(open, 220.0), h20 = amplitudeAt(open, 4400.0);
    struct Case {
        const char* what;
        Settings settings;
        double h1Min, h1Max, h20Min, h20Max;  // dB relative to the unfiltered sawtooth
    };
    const Case cases[] = {
        {"filter 1 only", {{WT_FILTER_ROUTING, ROUTING_FILTER_1_ONLY}}, -1, 1, -100, -20},
        {"negative acts as filter 1 only", {{WT_FILTER_ROUTING, -3}}, -1, 1, -100, -20},
        {"parallel: the low-pass keeps H1, the high-pass H20",
         {{WT_FILTER_ROUTING, ROUTING_PARALLEL}},
         -1.5,
         1.5,
         -2,
         2},
        {"serial: each removes what the other keeps",
         {{WT_FILTER_ROUTING, ROUTING_SERIAL}},
         -100,
         -40,
         -100,
         -20},
        {"serial linked by mode: two low-passes",
         {{WT_FILTER_ROUTING, ROUTING_SERIAL_LINKED}, {WT_FILTER_LINKS, LINK_MODE}},
         -1,
         1,
         -100,
         -20},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = renderRouting(c.settings);
        const double a1 = test::toDb(amplitudeAt(out, 220.0) / h1);
        const double a20 = test::toDb(amplitudeAt(out, 4400.0) / h20);
        EXPECT_GE(a1, c.h1Min) << c.what;
        EXPECT_LE(a1, c.h1Max) << c.what;
        EXPECT_GE(a20, c.h20Min) << c.what;
        EXPECT_LE(a20, c.h20Max) << c.what;
    }
}

TEST(WavetableInstrument, LinkedCutoffMakesFilterTwoFollowFilterOne) {
    // Both filters low-pass; filter 2's own cutoff (1.0) would pass 4400 Hz. Linked, the two
    // are the same filter in parallel: twice filter 1 alone.
    const Settings twoLowPasses = {{WT_FILTER_MODE + 1, FILTER_LOW_PASS},
                                   {WT_FILTER_CUTOFF + 1, 1000},
                                   {WT_FILTER_ROUTING, ROUTING_PARALLEL_LINKED}};
    const std::vector<float> single = renderRouting({});
    Rig rig(createWavetableInstrument);
    routingPatch(rig);
    apply(rig, twoLowPasses);
    rig.set(WT_FILTER_LINKS, LINK_CUTOFF);
    rig.noteOn(45);
    rig.renderSeconds(0.3);
    // Two identical filters summed in parallel double every frequency's amplitude, about +6.02 dB,
    // whatever that frequency's attenuation.
    for (double hz : {220.0, 1100.0, 4400.0}) {
        EXPECT_NEAR(test::toDb(amplitudeAt(rig.leftOut, hz) / amplitudeAt(single, hz)),
                    test::toDb(2.0), 0.1)
            << hz;
    }
    // The link holds only while the block renders; the stored setting stays.
    EXPECT_EQ(rig.instrument->params.storedValue(WT_FILTER_CUTOFF + 1), 1000);
}

TEST(WavetableInstrument, EachLinkBitCopiesItsSettingFromFilterOne) {
    struct Case {
        int bit;
        int param;
        int first, second;  // filter 1's value (as in the routing patch) and filter 2's own
        bool audible;
    };
    const Case cases[] = {
        {LINK_MODE, WT_FILTER_MODE, FILTER_LOW_PASS, FILTER_HIGH_PASS, true},
        {LINK_GAIN, WT_FILTER_GAIN, 1000, 300, true},
        {LINK_CUTOFF, WT_FILTER_CUTOFF, 212, 800, true},
        {LINK_RESONANCE, WT_FILTER_RESONANCE, 62, 600, true},
        {LINK_THIRD, WT_FILTER_THIRD, 0, 900, false},
        {LINK_COMPENSATION, WT_FILTER_COMPENSATION, 0, 800, true},
        {LINK_KEY_TRACKING, WT_FILTER_KEY_TRACKING, 0, 500, true},
    };
    // Root-mean-square difference of two renderings; both vectors must be the same length.
    auto difference = [](const std::vector<float>& a, const std::vector<float>& b) {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
        return std::sqrt(sum / a.size());
    };
    for (int routing : {ROUTING_PARALLEL_LINKED, ROUTING_SERIAL_LINKED}) {
        for (const Case& c : cases) {
            // Three renderings per case: filter 2 with its own value and the link bit set, with
            // filter 1's value written in directly, and with its own value without the link. The
            // first two must match bit for bit.
            const std::vector<float> linked = renderRouting(
                {{WT_FILTER_ROUTING, routing}, {WT_FILTER_LINKS, c.bit}, {c.param + 1, c.second}});
            const std::vector<float> copied =
                renderRouting({{WT_FILTER_ROUTING, routing}, {c.param + 1, c.first}});
            const std::vector<float> own =
                renderRouting({{WT_FILTER_ROUTING, routing}, {c.param + 1, c.second}});
            EXPECT_EQ(difference(linked, copied), 0.0) << routing << " bit " << c.bit;
            // For cases marked not audible, filter 2's own value is not required to change the
            // sound, so only the equality check applies.
            if (c.audible) {
                EXPECT_GT(difference(linked, own), 1e-4) << routing << " bit " << c.bit;
            }
        }
    }
    // Routings without links ignore the mask.
    for (int routing : {ROUTING_PARALLEL, ROUTING_SERIAL}) {
        // With a mask of 127, the unlinked routings must still render exactly as without any mask.
        EXPECT_EQ(difference(renderRouting({{WT_FILTER_ROUTING, routing}, {WT_FILTER_LINKS, 127}}),
                             renderRouting({{WT_FILTER_ROUTING, routing}})),
                  0.0)
            << routing;
    }
}

// A route that moves the master level between 0 and 1 with LFO 1 (-1..1).
ModRoute lfoToMasterLevel() {
    ModRoute route;
    route.source = WT_CONTROL_LFO;
    route.amount = CONTROL_ONE;
    route.target = WT_MASTER_LEVEL;
    route.bias = 5000;
    route.signalGain = 5000;
    route.rangeMin = 0;
    route.rangeMax = 1000;
    return route;
}

TEST(WavetableInstrument, LfoRouteMovesAParameterAtItsRateOrWithTheSongTempo) {
    struct Case {
        const char* what;
        int perVoice;
        int rate;
        float tempo;
        double hz;
    };
    // A positive rate is in thousandths of a hertz. A negative rate counts cycles per beat: -1000
    // at 120 bpm is 2 beats/s → 2 Hz; -500 at 180 bpm is 3 × 0.5 = 1.5 Hz.
    const Case cases[] = {
        {"shared, 3 Hz", 0, 3000, 0.0f, 3.0},
        {"shared, a cycle per beat at 120 bpm", 0, -1000, 120.0f, 2.0},
        {"per voice, half a cycle per beat at 180 bpm", 1, -500, 180.0f, 1.5},
        {"per voice, 2.5 Hz", 1, 2500, 0.0f, 2.5},
    };
    // The level series has one value per block, so its frequency is measured at the block rate.
    constexpr double BLOCK_RATE = 44100.0 / RENDER_BLOCK;
    for (const Case& c : cases) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        rig.context.tempo = c.tempo;
        rig.set(WT_LFO_PER_VOICE, c.perVoice);
        rig.set(WT_LFO_WAVETABLE, SINE_BANK);
        rig.set(WT_LFO_RATE, c.rate);
        rig.instrument->controls.routes.push_back(lfoToMasterLevel());
        rig.noteOn(93);  // 3520 Hz: ten cycles per block keep each block's level steady
        std::vector<float> levels;
        for (int b = 0; b < 2048; ++b) {
            rig.block();
            levels.push_back(static_cast<float>(
                test::rms(std::span<const float>(rig.left.data(), RENDER_BLOCK))));
        }
        // The mean is subtracted first so the constant part does not mask the LFO's frequency in
        // the 0.5 to 5 Hz search.
        const float mean = std::accumulate(levels.begin(), levels.end(), 0.0f) / levels.size();
        for (float& level : levels)
            level -= mean;
        const double hz = test::dominantFrequency(levels, 0.5, 5.0, BLOCK_RATE);
        EXPECT_NEAR(hz / c.hz, 1.0, 0.01) << c.what;
    }
}

TEST(WavetableInstrument, LegatoRestartCarriesTheEnvelopesOn) {
    struct Case {
        int mode;
        bool releasedFirst;
        bool carriesOn;  // else the envelope starts again from 0
    };
    const Case cases[] = {
        {VOICE_MODE_MONO_LEGATO, false, true},
        {VOICE_MODE_MONO_LEGATO_FINGERED, false, true},
        {VOICE_MODE_MONO_RETRIGGER, false, false},
        {VOICE_MODE_MONO_LEGATO, true, true},  // the released envelope glides back to sustain
        {VOICE_MODE_MONO_RETRIGGER, true, false},
    };
    for (const Case& c : cases) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        rig.set(WT_VOICE_MODE, c.mode);
        // Up in 100 ms and hold; down in 100 ms after the release.
        test::setEnvelope(rig.instrument->envelopeDefinition(0),
                          {{0, 0, SHAPE_LINEAR}, {100, 1000, SHAPE_LINEAR}, {200, 0, 0}}, 1);
        rig.noteOn(57);
        // Render counts are blocks of about 2.9 ms, so 104 blocks (≈ 302 ms) is well past the 100
        // ms rise.
        rig.render(104);
        if (c.releasedFirst) {
            rig.noteOff(57);
            rig.render(6);  // 17 ms into the release
        }
        rig.noteOn(64);
        // Clearing the output makes the window below start at the second note.
        rig.leftOut.clear();
        rig.render(8);
        // Blocks 2 to 7 after the note: a full-level sine has an rms of 1/sqrt(2).
        const double level = test::rms(window(rig.leftOut, 2 * RENDER_BLOCK, 6 * RENDER_BLOCK));
        if (c.carriesOn) {
            EXPECT_NEAR(level * std::sqrt(2.0), 1.0, 0.02) << c.mode << c.releasedFirst;
        } else {
            EXPECT_LT(level * std::sqrt(2.0), 0.3) << c.mode << c.releasedFirst;
        }
        rig.renderSeconds(0.3);
        const double hz = test::semitonesAbove440(7.0);
        // Pitch is read from sample 4096 on, so the second note is measured at its own 7 semitones
        // after the change.
        EXPECT_NEAR(test::cents(pitchOf(rig.leftOut, hz, 4096), hz), 0.0, 0.5) << c.mode;
    }
}

TEST(WavetableInstrument, ResetPhasesRestartsTheOscillatorsAtEachFreshNote) {
    for (int resetPhases : {0, 1}) {
        Rig rig(createWavetableInstrument);
        sinePatch(rig);
        apply(rig, {{WT_RESET_PHASES, resetPhases},
                    {WT_UNISON_COUNT, 2},
                    {WT_UNISON_SPREAD, 100},
                    {WT_SUB_LEVEL, 500}});
        std::vector<float> onsets[2];
        for (std::vector<float>& onset : onsets) {
            rig.noteOn(57);
            rig.leftOut.clear();
            // 37 blocks leave each oscillator, unison copy and sub at a different point in its
            // cycle when the note ends.
            rig.render(37);  // not a whole number of cycles of any part
            onset.assign(rig.leftOut.begin(), rig.leftOut.begin() + RENDER_BLOCK);
            rig.noteOff(57);
            // Each note is released until no voice is in use, at most 100 blocks. The assertion
            // makes sure the second note starts a fresh voice rather than carrying the first one
            // on.
            for (int b = 0; b < 100 && rig.instrument->inUse() != 0; ++b)
                rig.block();
            ASSERT_EQ(rig.instrument->inUse(), 0);
        }
        double difference = 0.0;
        for (int i = 0; i < RENDER_BLOCK; ++i)
            difference = std::max(difference, std::fabs(double{onsets[0][i]} - onsets[1][i]));
        if (resetPhases != 0) {
            EXPECT_EQ(difference, 0.0);
        } else {
            EXPECT_GT(difference, 0.1);
        }
    }
}

TEST(WavetableInstrument, GlideComesFromThePreviousNote) {
    test::expectGlideFromThePreviousNote<WavetableInstrument>(
        createWavetableInstrument, [](Rig& rig) { sinePatch(rig); }, WT_GLIDE_TIME);
}

TEST(WavetableInstrument, TypeThirteenIsWrittenLoadedAndWrittenAgainUnchanged) {
    EngineContext context;
    std::unique_ptr<RootMixer> root(static_cast<RootMixer*>(createRootMixer(context, nullptr)));
    ChannelUnit& channel = root->channel(0);
    channel.markRecorded();
    const UnitTypeRow* row = standardUnitTypes().find(TYPE_WAVETABLE);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->factory, nullptr);
    auto* instrument = static_cast<WavetableInstrument*>(row->factory(context, &channel));
    instrument->instanceId = 1;
    channel.setInstrument(instrument);
    // Values are loaded as stored parameters: table 77 for oscillator 3, and stereo on, which the
    // loaded copy reports as two output channels.
    instrument->params.loadValue(WT_WAVETABLE + 2, 77);
    instrument->params.loadValue(WT_STEREO, 1);
    test::setEnvelope(instrument->envelopeDefinition(3),
                      {{0, 0, SHAPE_LINEAR}, {5, 1000, SHAPE_HOLD}});
    instrument->envelopeDefinition(3).markRecorded();
    // Envelope 3 gets two points while envelope 0 gets none, so the loaded copy must keep which
    // envelopes were defined.
    const std::vector<uint8_t> chunk = writeUnitTreeChunk(*root, 0);

    EngineContext loadContext;
    // Reading starts four bytes into the chunk; readUnit then rebuilds the whole tree, root mixer
    // first, in a new context.
    MemoryStream stream(STREAM_READ_MODE, chunk.data() + 4, static_cast<int32_t>(chunk.size() - 4));
    UnitReader reader(stream, standardUnitTypes());
    std::unique_ptr<RootMixer> loaded(
        static_cast<RootMixer*>(reader.readUnit(nullptr, nullptr, loadContext)));
    // Writing the loaded tree again must give the same bytes, so nothing written is lost or
    // altered on load.
    EXPECT_EQ(writeUnitTreeChunk(*loaded, 0), chunk);
    auto* back = dynamic_cast<WavetableInstrument*>(loaded->channel(0).instrument());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->typeId, TYPE_WAVETABLE);
    EXPECT_EQ(back->enableParam, -1);
    EXPECT_EQ(back->params.count(), WT_PARAM_COUNT);
    EXPECT_EQ(back->params.getInt(WT_WAVETABLE + 2), 77);
    EXPECT_EQ(back->outputChannels(), 2);
    EXPECT_EQ(back->envelopeDefinition(3).pointCount(), 2);
    // Envelope 0 was never given points here, unlike the rigs that go through sinePatch, so it
    // loads empty.
    EXPECT_EQ(back->envelopeDefinition(0).pointCount(), 0);
}

}  // namespace
}  // namespace lantern
