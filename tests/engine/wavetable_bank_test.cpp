/*
 * Checks the shared set of precomputed single-cycle wavetables that wavetableBanks() returns. Each
 * waveform has a pair of banks, and the odd one is capped at LIMITED_HARMONICS. Each bank has
 * WAVETABLE_LEVELS levels that hold fewer harmonics as the level rises, and each table has guard
 * samples around its N-sample cycle. The tests read spectra back through an FFT and check harmonic
 * limits, relative amplitudes, peak normalisation, guards, table sharing and index clamping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

#include "engine/wavetable_bank.h"
#include "engine/wavetable_spectra.h"
#include "support/measure.h"

namespace lantern {
namespace {

constexpr int N = WAVETABLE_SIZE;

// Signed sine amplitude of every harmonic 0..N/2 of one stored cycle: a cycle
// sum(a_k sin(2 pi k j / N)) reads back a_k.
std::vector<double> sineAmplitudes(const float* samples) {
    // FFT bin k of sin(2 pi k j / N) holds -i N / 2, so a_k is -2 Im(x_k) / N; bin 0 holds the sum
    // of the samples, and dividing it by N alone gives the mean.
    const auto x = test::fft(std::span(samples, N));
    std::vector<double> a(N / 2 + 1);
    a[0] = x[0].real() / N;
    for (int k = 1; k <= N / 2; ++k)
        a[k] = -2.0 * x[k].imag() / N;
    return a;
}

// The highest harmonic louder than the float noise floor, or -1 for a silent table.
int highestHarmonic(const std::vector<double>& a) {
    for (int k = N / 2; k >= 0; --k) {
        // 1e-6 lies above float rounding in a table whose peak is 1.0, so anything smaller counts
        // as silence.
        if (std::fabs(a[k]) > 1e-6) return k;
    }
    return -1;
}

double peakOf(const float* samples) {
    double p = 0.0;
    for (int j = 0; j < N; ++j)
        p = std::max(p, std::fabs(double(samples[j])));
    return p;
}

const WavetableBank& bankOf(int waveform, bool limited) {
    return wavetableBanks().bank(2 * waveform + (limited ? 1 : 0));
}

TEST(WavetableBank, SineBankIsOneCycleUpToLevel511ThenSilence) {
    const WavetableBank& sine = bankOf(WAVEFORM_SINE, false);
    for (int e : {0, 1, 100, 511}) {
        const float* t = sine.level(e);
        EXPECT_EQ(peakOf(t), 1.0) << e;
        for (int j = 0; j < N; j += 7)
            ASSERT_NEAR(t[j], std::sin(2.0 * std::numbers::pi * j / N), 1e-6) << e << " " << j;
    }
    for (int e = 512; e < WAVETABLE_LEVELS; ++e) {
        const float* t = sine.level(e);
        // From level 512 on, every sample is zero, including the guard samples at -1, N and N + 1.
        for (int j = -1; j <= N + 1; ++j)
            ASSERT_EQ(t[j], 0.0f) << e << " " << j;
    }
}

TEST(WavetableBank, EachLevelHoldsTheHarmonicsItsSpeedAllows) {
    struct Case {
        int waveform;
        bool limited;
        int level;
        int highest;  // -1: silent
    };
    // In the limited banks the cap governs the low levels: the limited sawtooth stays at harmonic
    // 9 through level 55 and falls to 8 at level 56.
    const Case cases[] = {
        {WAVEFORM_SAWTOOTH, false, 0, 512},
        {WAVEFORM_SAWTOOTH, false, 1, 256},
        {WAVEFORM_SAWTOOTH, false, 255, 2},
        {WAVEFORM_SAWTOOTH, false, 256, 1},
        {WAVEFORM_SAWTOOTH, false, 511, 1},
        {WAVEFORM_SAWTOOTH, false, 512, -1},
        {WAVEFORM_SAWTOOTH, false, 2046, -1},
        {WAVEFORM_SAWTOOTH, false, 2047, -1},
        {WAVEFORM_SAWTOOTH, true, 0, 9},
        {WAVEFORM_SAWTOOTH, true, 55, 9},
        {WAVEFORM_SAWTOOTH, true, 56, 8},
        {WAVEFORM_SAWTOOTH, true, 511, 1},
        // The square's even harmonics are silent: level 1 keeps harmonic 255 as its highest.
        {WAVEFORM_SQUARE, false, 1, 255},
        {WAVEFORM_SQUARE, true, 0, 9},
        // The row ends at harmonic 14.
        {8, false, 0, 14},
        {8, true, 0, 8},
        {8, false, 35, 14},
        {8, false, 36, 11},
    };
    for (const Case& c : cases) {
        const auto a = sineAmplitudes(bankOf(c.waveform, c.limited).level(c.level));
        EXPECT_EQ(highestHarmonic(a), c.highest)
            << "waveform " << c.waveform << (c.limited ? " limited" : "") << " level " << c.level;
    }
}

TEST(WavetableBank, StoredTablesCarryTheWaveformsSpectra) {
    struct Case {
        int waveform;
        int k;
        double relative;  // a_k / a_reference
        int reference = 1;
    };
    // Amplitudes are signed and measured against harmonic 1 unless reference says otherwise. The
    // sawtooth falls as 1/k, the square keeps only odd k at 1/k, the triangle keeps odd k at 1/k
    // squared with alternating sign, and the pulse train is flat.
    const Case cases[] = {
        {WAVEFORM_SAWTOOTH, 2, 1.0 / 2},
        {WAVEFORM_SAWTOOTH, 3, 1.0 / 3},
        {WAVEFORM_SAWTOOTH, 512, 1.0 / 512},
        {WAVEFORM_SQUARE, 2, 0.0},
        {WAVEFORM_SQUARE, 3, 1.0 / 3},
        {WAVEFORM_SQUARE, 511, 1.0 / 511},
        {WAVEFORM_TRIANGLE, 2, 0.0},
        {WAVEFORM_TRIANGLE, 3, -1.0 / 9},
        {WAVEFORM_TRIANGLE, 5, 1.0 / 25},
        {WAVEFORM_PULSE_TRAIN, 2, 1.0},
        {WAVEFORM_PULSE_TRAIN, 512, 1.0},
        // sin(k (k - 1)): harmonic 1 is silent, so the scattered spectrum is measured against 2.
        {WAVEFORM_SCATTERED, 1, 0.0, 2},
        {WAVEFORM_SCATTERED, 3, std::sin(6.0) / std::sin(2.0), 2},
        {WAVEFORM_SCATTERED, 100, std::sin(9900.0) / std::sin(2.0), 2},
        {8, 2, 64.0 / 196},
        {8, 10, 19.0 / 196},
        {8, 4, 0.0},
        {13, 6, 134.0 / 144},
        {13, 12, 15.0 / 144},
    };
    for (const Case& c : cases) {
        const auto a = sineAmplitudes(bankOf(c.waveform, false).level(0));
        EXPECT_NEAR(a[c.k] / a[c.reference], c.relative, 1e-5)
            << "waveform " << c.waveform << " k " << c.k;
    }
}

// Every distinct table of every bank: nothing above the harmonics its levels allow, peak
// exactly 1.0 unless silent, guard samples that repeat the cycle's ends.
TEST(WavetableBank, EveryTableIsBandLimitedNormalisedAndGuarded) {
    // Different banks and levels can hand out the same table, so tables are keyed by address, and
    // each keeps the smallest harmonic count of any of its uses; 1 << 20 stands for no cap in the
    // full banks.
    std::map<const float*, int> allowed;  // table -> harmonic count of its most limited use
    for (int b = 0; b < WAVETABLE_BANK_COUNT; ++b) {
        const int limit = b % 2 == 1 ? LIMITED_HARMONICS : 1 << 20;
        for (int e = 0; e < WAVETABLE_LEVELS; ++e) {
            const float* t = wavetableBanks().bank(b).level(e);
            const int count = std::min(ladderHarmonics(e), limit);
            auto [it, inserted] = allowed.emplace(t, count);
            if (!inserted) it->second = std::min(it->second, count);
        }
    }
    for (const auto& [t, count] : allowed) {
        // The guards copy the cycle's last sample before it and its first two samples after it, so
        // reads just past either end see the cycle continue.
        ASSERT_EQ(t[-1], t[N - 1]);
        ASSERT_EQ(t[N], t[0]);
        ASSERT_EQ(t[N + 1], t[1]);
        const int highest = highestHarmonic(sineAmplitudes(t));
        ASSERT_LT(highest, count);
        ASSERT_EQ(peakOf(t), highest < 0 ? 0.0 : 1.0);
    }
    // The number of distinct addresses must equal tableCount, so a shared table is counted only
    // once.
    EXPECT_EQ(int(allowed.size()), wavetableBanks().tableCount());
}

TEST(WavetableBank, BuiltOnceAndSharedByEveryCaller) {
    // Each thread writes only its own slot of the pre-sized vector, and all four addresses must
    // match the one the main thread sees afterwards.
    std::vector<const WavetableBankSet*> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&s] { s = &wavetableBanks(); });
    for (auto& t : threads)
        t.join();
    for (const auto* s : seen)
        EXPECT_EQ(s, &wavetableBanks());
}

TEST(WavetableBank, IndicesOutsideTheSetAreClamped) {
    const WavetableBankSet& banks = wavetableBanks();
    // Negative indices clamp to the first bank, and any index from WAVETABLE_BANK_COUNT up, even 1
    // << 30, clamps to the last.
    EXPECT_EQ(&banks.bank(-1), &banks.bank(0));
    EXPECT_EQ(&banks.bank(WAVETABLE_BANK_COUNT), &banks.bank(WAVETABLE_BANK_COUNT - 1));
    EXPECT_EQ(&banks.bank(1 << 30), &banks.bank(WAVETABLE_BANK_COUNT - 1));
}

}  // namespace
}  // namespace lantern
