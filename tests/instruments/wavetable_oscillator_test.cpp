#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <vector>

#include "engine/wavetable_bank.h"
#include "instruments/wavetable_oscillator.h"
#include "support/allocation_counter.h"
#include "support/measure.h"

namespace lantern {
namespace {

constexpr double SAMPLE_RATE = 44100.0;
constexpr double CYCLE = 4294967296.0;  // 2^32
constexpr uint32_t ONE_TABLE_SAMPLE = 1u << 21;

uint32_t incrementFor(double hz) {
    return static_cast<uint32_t>(hz / SAMPLE_RATE * CYCLE);
}

const WavetableBank& sawtooth() {
    return wavetableBanks().bank(2 * WAVEFORM_SAWTOOTH);
}
const WavetableBank& sine() {
    return wavetableBanks().bank(2 * WAVEFORM_SINE);
}

// Renders `samples` samples block by block, as an instrument does.
std::vector<float> render(const WavetableBank& bank, OscillatorState& state, int samples) {
    const uint32_t increment = state.increment;
    std::vector<float> out(samples);
    for (int at = 0; at < samples; at += 128) {
        state.increment = increment;
        renderWavetable(bank, state, out.data() + at, std::min(128, samples - at), 1);
    }
    return out;
}

TEST(WavetableOscillator, UnknownInterpolationWritesNothing) {
    for (int mode : {3, -1, 1000}) {
        OscillatorState s;
        s.interpolation = mode;
        s.increment = incrementFor(440.0);
        s.subLevel = 1.0f;
        s.unisonCount = 3;
        std::vector<float> out(128, 7.0f);
        renderWavetable(sawtooth(), s, out.data(), 128, 1);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 7.0f; })) << mode;
    }
}

TEST(WavetableOscillator, InterpolationModesFollowASineWithinTheirError) {
    // Largest error of reading a unit sine stored at 2048 points: one table step of its steepest
    // slope for the nearest sample, the chord's sag h^2/8 for a straight line; the cubic is down
    // at float resolution.
    const double h = 2.0 * std::numbers::pi / WAVETABLE_SIZE;
    const struct {
        int mode;
        double bound;
    } cases[] = {
        {INTERPOLATION_NONE, h},
        {INTERPOLATION_LINEAR, h * h / 8 + 3e-7},
        {INTERPOLATION_CUBIC, 3e-7},
    };
    for (const auto& c : cases) {
        OscillatorState s;
        s.interpolation = c.mode;
        s.increment = incrementFor(1234.5);
        const auto out = render(sine(), s, 8192);
        double worst = 0.0;
        for (int n = 0; n < 8192; ++n) {
            const uint32_t phase = static_cast<uint32_t>(n) * incrementFor(1234.5);
            worst = std::max(worst,
                             std::fabs(out[n] - std::sin(2.0 * std::numbers::pi * phase / CYCLE)));
        }
        EXPECT_LT(worst, c.bound) << c.mode;
        EXPECT_NEAR(test::dominantFrequency(out, 1000, 1500), 1234.5, 0.01) << c.mode;
    }
}

TEST(WavetableOscillator, UnisonStackSpreadsUpwardFromHalfTheSpreadBelow) {
    const uint32_t i0 = incrementFor(440.0);
    OscillatorState s;
    s.interpolation = INTERPOLATION_LINEAR;
    s.increment = i0;
    s.unisonCount = 2;
    s.unisonSpread = 2000;
    std::vector<float> out(128);
    renderWavetable(sawtooth(), s, out.data(), 128, 1);
    EXPECT_EQ(s.increment, i0 - 1000);
    EXPECT_EQ(s.phase, 128 * (i0 - 1000));
    EXPECT_EQ(s.unisonPhase[0], 128 * i0);
    EXPECT_EQ(s.unisonPhase[1], 128 * (i0 + 1000));
    EXPECT_EQ(s.unisonPhase[2], 0u);
}

TEST(WavetableOscillator, UnisonCopiesSoundAtTheirOwnPitches) {
    OscillatorState s;
    s.interpolation = INTERPOLATION_CUBIC;
    s.increment = incrementFor(1000.0);
    s.unisonCount = 2;
    s.unisonSpread = static_cast<int32_t>(incrementFor(300.0));
    const auto out = render(sine(), s, 16384);
    for (double hz : {850.0, 1000.0, 1150.0})
        EXPECT_NEAR(test::toneAmplitude(out, hz), 1.0, 0.01) << hz;
    EXPECT_LT(test::toneAmplitude(out, 1300.0), 0.01);
}

// The copies run side by side in vector lanes; each must give the bits of a lone oscillator
// at its speed, added in copy order, for every interpolation, with and without a modulation
// input, at speeds where the copies read different levels of the bank.
TEST(WavetableOscillator, UnisonCopiesAddTheBitsOfLoneOscillatorsInCopyOrder) {
    constexpr int SAMPLES = 300;
    for (int mode : {INTERPOLATION_NONE, INTERPOLATION_LINEAR, INTERPOLATION_CUBIC}) {
        for (float modulation : {0.0f, 0.7f}) {
            for (int copies : {1, 4, MAX_UNISON}) {
                OscillatorState stack;
                stack.interpolation = mode;
                stack.modulationAmount = modulation;
                stack.unisonCount = copies;
                stack.unisonSpread = 40 * static_cast<int32_t>(ONE_TABLE_SAMPLE);
                stack.phaseOffset = 12345;
                for (int n = 0; n < MAX_UNISON; ++n)
                    stack.unisonPhase[n] = 0x10000000u * static_cast<uint32_t>(n);
                const uint32_t base = incrementFor(3000.0);
                // Sample 2i + 1 is an output, sample 2i its modulation input.
                std::vector<float> frames(2 * SAMPLES + 1);
                for (size_t i = 0; i < frames.size(); i += 2)
                    frames[i] = std::sin(0.01f * static_cast<float>(i));
                std::vector<float> expected = frames;

                OscillatorState main = stack;
                main.unisonCount = 0;
                main.increment = base - static_cast<uint32_t>(stack.unisonSpread >> 1);
                renderWavetable(sawtooth(), main, expected.data() + 1, SAMPLES, 2);
                const float step = static_cast<float>(stack.unisonSpread) / copies;
                for (int n = 1; n <= copies; ++n) {
                    OscillatorState copy = main;
                    copy.phase = stack.unisonPhase[n - 1];
                    copy.increment =
                        main.increment + static_cast<uint32_t>(n * static_cast<double>(step));
                    std::vector<float> alone = frames;
                    renderWavetable(sawtooth(), copy, alone.data() + 1, SAMPLES, 2);
                    for (int i = 0; i < SAMPLES; ++i)
                        expected[2 * i + 1] += alone[2 * i + 1];
                }

                for (int at = 0; at < SAMPLES; at += 128) {
                    stack.increment = base;
                    renderWavetable(sawtooth(), stack, frames.data() + 1 + 2 * at,
                                    std::min(128, SAMPLES - at), 2);
                }
                for (int i = 0; i < SAMPLES; ++i)
                    ASSERT_EQ(frames[2 * i + 1], expected[2 * i + 1])
                        << "mode " << mode << ", modulation " << modulation << ", " << copies
                        << " copies, sample " << i;
            }
        }
    }
}

// The table read of one output sample as the documentation gives it: the nearest lower sample,
// a straight line, or the Catmull-Rom cubic through the four samples around the phase.
float tableRead(const float* t, int mode, uint32_t q) {
    const int i = static_cast<int>(q >> 21);
    const float f = static_cast<float>(q & (ONE_TABLE_SAMPLE - 1)) / ONE_TABLE_SAMPLE;
    if (mode == INTERPOLATION_NONE) return t[i];
    if (mode == INTERPOLATION_LINEAR) return t[i] + f * (t[i + 1] - t[i]);
    const float y0 = t[i - 1], y1 = t[i], y2 = t[i + 1], y3 = t[i + 2];
    return y1 + f * (0.5f * (y2 - y0) + f * (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3 +
                                             f * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
}

// A lone oscillator's samples run side by side in vector lanes; each must be the bits of its own
// table read, for a block that fills no whole number of vectors, with and without a modulation
// input.
TEST(WavetableOscillator, ALoneOscillatorGivesTheBitsOfEachSamplesTableRead) {
    constexpr int SAMPLES = 37;
    const uint32_t increment = incrementFor(1234.5);
    const float* table = sawtooth().levelFor(increment);
    for (int mode : {INTERPOLATION_NONE, INTERPOLATION_LINEAR, INTERPOLATION_CUBIC}) {
        for (float modulation : {0.0f, 0.3f}) {
            OscillatorState s;
            s.interpolation = mode;
            s.increment = increment;
            s.modulationAmount = modulation;
            s.phase = 0xF0000000u;  // wraps within the block
            s.phaseOffset = 777;
            std::vector<float> frames(2 * SAMPLES);
            for (int i = 0; i < SAMPLES; ++i)
                frames[2 * i] = std::cos(0.3f * static_cast<float>(i));
            renderWavetable(sawtooth(), s, frames.data() + 1, SAMPLES, 2);
            for (int i = 0; i < SAMPLES; ++i) {
                const double bracket = static_cast<double>(modulation) * frames[2 * i] + 1.0;
                const uint32_t shift =
                    modulation != 0.0f ? static_cast<uint32_t>(bracket * 1431655808.0) : 0;
                const uint32_t q = 777 + 0xF0000000u + static_cast<uint32_t>(i) * increment + shift;
                ASSERT_EQ(frames[2 * i + 1], tableRead(table, mode, q))
                    << "mode " << mode << ", modulation " << modulation << ", sample " << i;
            }
            EXPECT_EQ(s.phase, 0xF0000000u + SAMPLES * increment);
            EXPECT_EQ(s.lastOutput, frames[2 * SAMPLES - 1]);
        }
    }
}

TEST(WavetableOscillator, UnisonCountsAboveSevenPlayAsSeven) {
    OscillatorState seven, more;
    for (OscillatorState* s : {&seven, &more}) {
        s->interpolation = INTERPOLATION_CUBIC;
        s->increment = incrementFor(220.0);
        s->unisonSpread = static_cast<int32_t>(incrementFor(20.0));
    }
    seven.unisonCount = 7;
    more.unisonCount = 12;
    EXPECT_EQ(render(sawtooth(), seven, 512), render(sawtooth(), more, 512));
    EXPECT_EQ(seven.unisonPhase[6], more.unisonPhase[6]);
    EXPECT_EQ(seven.increment, more.increment);
}

TEST(WavetableOscillator, SubOscillatorAddsTheOctaveBelowAtItsLevel) {
    OscillatorState s;
    s.interpolation = INTERPOLATION_CUBIC;
    s.increment = incrementFor(1000.0);
    s.subLevel = 0.5f;
    const auto out = render(sine(), s, 16384);
    EXPECT_NEAR(test::toneAmplitude(out, 1000.0), 1.0, 0.01);
    EXPECT_NEAR(test::toneAmplitude(out, 500.0), 0.5, 0.01);

    s.subLevel = -1.0f;
    const auto without = render(sine(), s, 16384);
    EXPECT_LT(test::toneAmplitude(without, 500.0), 1e-3);
}

// With an increment of one table sample per output sample and no interpolation, output sample
// n shows which table sample the phase pointed at.
std::vector<float> stepThroughTable(OscillatorState& s) {
    s.interpolation = INTERPOLATION_NONE;
    s.increment = ONE_TABLE_SAMPLE;
    std::vector<float> out(WAVETABLE_SIZE);
    renderWavetable(sawtooth(), s, out.data(), WAVETABLE_SIZE, 1);
    return out;
}

TEST(WavetableOscillator, ResolutionShiftDropsLowIndexBits) {
    const float* table = sawtooth().levelFor(ONE_TABLE_SAMPLE);
    for (int shift : {0, 4, 36}) {
        OscillatorState s;
        s.resolutionShift = shift;
        const auto out = stepThroughTable(s);
        const int step = 1 << (shift % 32);
        for (int n = 0; n < WAVETABLE_SIZE; ++n)
            ASSERT_EQ(out[n], table[n / step * step]) << shift << " " << n;
        EXPECT_EQ(std::set<float>(out.begin(), out.end()).size(), size_t(WAVETABLE_SIZE / step));
    }
}

TEST(WavetableOscillator, WarpMovesTheMiddleOfTheTableWithinTheCycle) {
    const float* table = sawtooth().levelFor(ONE_TABLE_SAMPLE);
    const struct {
        float warp;
        int sample;
        int tableIndex;
    } cases[] = {
        {0.0f, 1535, 1535},
        // 0.5 splits at 3 x 2^30: the first half of the table over three quarters of the cycle.
        {0.5f, 0, 0},
        {0.5f, 768, 512},
        {0.5f, 1535, 1023},
        {0.5f, 1536, 1024},
        {0.5f, 2047, 2046},
        // -0.5 splits at 2^30: the first half over the first quarter.
        {-0.5f, 256, 512},
        {-0.5f, 511, 1022},
        {-0.5f, 512, 1024},
        {-0.5f, 1280, 1536},
    };
    for (const auto& c : cases) {
        OscillatorState s;
        s.warp = c.warp;
        const auto out = stepThroughTable(s);
        EXPECT_EQ(out[c.sample], table[c.tableIndex]) << c.warp << " " << c.sample;
    }
}

TEST(WavetableOscillator, PhaseModulationShiftsTheReadPosition) {
    const float* table = sawtooth().levelFor(ONE_TABLE_SAMPLE);
    // The shift is (amount x input + 1 + feedback x previous) thirds of a cycle; a third is
    // 682.67 table samples, and brackets of 1.5 or more convert to half a cycle.
    const struct {
        float amount;
        float input;
        float feedback;
        float previous;
        int shift;
    } cases[] = {
        {0.5f, 0.0f, 0.0f, 0.0f, 682},  {0.25f, 1.0f, 0.0f, 0.0f, 853},
        {1.0f, -1.0f, 0.0f, 0.0f, 0},   {1.0f, 0.5f, 0.0f, 0.0f, 1024},
        {1.0f, 0.9f, 0.0f, 0.0f, 1024}, {0.0f, 0.0f, 0.5f, -2.0f, 0},
        {0.0f, 0.0f, 0.5f, 1.0f, 1024}, {0.5f, 1.0f, 0.5f, -1.0f, 682},
    };
    for (const auto& c : cases) {
        OscillatorState s;
        s.interpolation = INTERPOLATION_NONE;
        s.increment = ONE_TABLE_SAMPLE;
        s.modulationAmount = c.amount;
        s.feedbackAmount = c.feedback;
        s.lastOutput = c.previous;
        // Stride 2: each output sample's input is the float just before it.
        std::vector<float> buffer(4, c.input);
        renderWavetable(sawtooth(), s, buffer.data() + 1, 1, 2);
        EXPECT_EQ(buffer[1], table[c.shift]) << c.amount << " " << c.input << " " << c.feedback;
        EXPECT_EQ(buffer[0], c.input);
        EXPECT_EQ(s.lastOutput, buffer[1]);
    }
}

TEST(WavetableOscillator, HighNotesStayBandLimited) {
    // Main oscillator frequencies, with an optional unison copy far above it that must pick its
    // own, sparser level.
    const struct {
        double hz;
        double copyHz;  // 0: no unison
    } notes[] = {{1500, 0}, {3000, 0}, {4500, 0}, {6000, 0}, {7500, 0}, {10000, 0}, {5500, 10500}};
    constexpr int n = 16384;
    // The nearest-sample read is left out: its phase jitter puts images of its own near -63 dB
    // whatever the tables hold.
    for (int mode : {INTERPOLATION_LINEAR, INTERPOLATION_CUBIC}) {
        for (const auto& note : notes) {
            OscillatorState s;
            s.interpolation = mode;
            if (note.copyHz > 0) {
                s.unisonCount = 1;
                const uint32_t spread = incrementFor(note.copyHz - note.hz);
                s.unisonSpread = static_cast<int32_t>(spread);
                s.increment = incrementFor(note.hz) + spread / 2;
            } else {
                s.increment = incrementFor(note.hz);
            }
            const auto out = render(sawtooth(), s, n);
            const double fundamental = test::toneAmplitude(out, note.hz);
            const auto spectrum = test::magnitudeSpectrum(out);
            double above = 0.0;
            for (size_t k = size_t(20000.0 * n / SAMPLE_RATE); k < spectrum.size(); ++k)
                above = std::max(above, spectrum[k]);
            EXPECT_LT(test::toDb(above / fundamental), -60.0)
                << "mode " << mode << " at " << note.hz << " Hz";
        }
    }
}

TEST(WavetableLfo, AdvancesOneBlockPerReadAndHoldsItsValue) {
    OscillatorState s;
    s.increment = static_cast<uint32_t>(CYCLE * 1.0 / SAMPLE_RATE);  // 1 Hz
    for (int block = 0; block < 345; ++block) {
        const double phase = s.phase / CYCLE;
        EXPECT_NEAR(phase, block * 128.0 / SAMPLE_RATE, 1e-5) << block;
        EXPECT_NEAR(readWavetableLfo(sine(), s, 128), std::sin(2.0 * std::numbers::pi * phase),
                    1e-6)
            << block;
    }
}

TEST(WavetableLfo, ReadsTheRichestLevelAtAnySpeed) {
    // At this increment an oscillator would read a silent level.
    OscillatorState s;
    s.phase = 512u << 21;
    s.increment = 0x40000000;
    EXPECT_EQ(readWavetableLfo(sawtooth(), s, 128), sawtooth().level(0)[512]);
    EXPECT_EQ(s.phase, (512u << 21) + 128u * 0x40000000u);
}

// A pseudo-random walk over the documented ranges of every field and the full range of the
// phase words.
TEST(WavetableOscillator, StaysFiniteAndBoundedAcrossItsRanges) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    auto unit = [&] { return static_cast<float>(next() >> 8) / float(1 << 24); };  // 0..1
    const uint32_t increments[] = {0, 1, ONE_TABLE_SAMPLE, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    std::vector<float> buffer(2 * 128 + 1);
    for (int trial = 0; trial < 3000; ++trial) {
        OscillatorState s;
        s.interpolation = static_cast<int32_t>(next() % 3);
        s.phaseOffset = next();
        s.phase = next();
        for (uint32_t& p : s.unisonPhase)
            p = next();
        s.subPhase = next();
        s.increment = trial % 2 == 0 ? increments[next() % 6] : next();
        s.resolutionShift = static_cast<int32_t>(next() % 40) - 4;
        s.modulationAmount = trial % 3 == 0 ? 0.0f : 2.8f * unit() - 1.4f;
        s.feedbackAmount = trial % 5 == 0 ? 0.0f : 2.8f * unit() - 1.4f;
        s.subLevel = 2.0f * unit() - 1.0f;
        s.unisonCount = static_cast<int32_t>(next() % 10);
        s.unisonSpread = static_cast<int32_t>(next());
        s.warp = trial % 4 == 0 ? 0.0f : 1.998f * unit() - 0.999f;
        for (size_t i = 0; i < buffer.size(); i += 2)
            buffer[i] = 2.0f * unit() - 1.0f;
        const WavetableBank& bank = wavetableBanks().bank(static_cast<int>(next() % 138));
        renderWavetable(bank, s, buffer.data() + 1, 128, 2);
        // Every part reads a table peaking at 1; a cubic read overshoots by at most a quarter.
        const float bound = 1.25f * (1.0f + std::min(s.unisonCount, 7) + std::max(s.subLevel, 0.f));
        for (size_t i = 1; i < buffer.size(); i += 2)
            ASSERT_LE(std::fabs(buffer[i]), bound) << "trial " << trial;
        ASSERT_TRUE(std::isfinite(s.lastOutput));
        ASSERT_TRUE(std::isfinite(readWavetableLfo(bank, s, 128)));
    }
}

TEST(WavetableOscillator, RendersWithoutAllocating) {
    wavetableBanks();
    OscillatorState s;
    s.interpolation = INTERPOLATION_CUBIC;
    s.increment = incrementFor(330.0);
    s.unisonCount = 7;
    s.unisonSpread = 40000;
    s.subLevel = 0.5f;
    s.warp = 0.3f;
    s.modulationAmount = 0.2f;
    s.feedbackAmount = 0.1f;
    std::vector<float> buffer(4 * 128 + 1, 0.25f);
    test::AllocationCounter counter;
    renderWavetable(sawtooth(), s, buffer.data() + 1, 128, 4);
    readWavetableLfo(sine(), s, 128);
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace lantern
