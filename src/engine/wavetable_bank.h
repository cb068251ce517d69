#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/wavetable_spectra.h"
#include "runtime/memory.h"

namespace lantern {

// One cycle of a waveform is WAVETABLE_SIZE samples. A player keeps a 32-bit phase whose top
// 11 bits index the table and whose low 21 bits are the fraction between two samples.
constexpr int WAVETABLE_SIZE = 2048;
constexpr int WAVETABLE_PHASE_SHIFT = 21;

// A bank is a ladder of WAVETABLE_LEVELS tables. A player whose increment lies in
// [e, e + 1) x 2^21 reads level e, whose highest harmonic, 512 / (e + 1), stays at or below a
// quarter of the sample rate at that speed; level 0 is the richest, the last level is silent.
constexpr int WAVETABLE_LEVELS = 2048;
constexpr int WAVETABLE_BANK_COUNT = 2 * WAVEFORM_COUNT;
// The second bank of each waveform is limited to harmonics 0..LIMITED_HARMONICS-1.
constexpr int LIMITED_HARMONICS = 10;

// Number of harmonics (0..K-1) that level e of an unlimited bank holds.
constexpr int ladderHarmonics(int level) {
    return level >= WAVETABLE_LEVELS - 1 ? 0 : 512 / (level + 1) + 1;
}

// The ladder has far fewer distinct harmonic counts than levels; levels with the same count
// hold the same table. Step 0 is the silent level, higher steps hold more harmonics.
constexpr int countLadderSteps() {
    int steps = 1;
    for (int e = WAVETABLE_LEVELS - 2; e >= 0; --e)
        steps += ladderHarmonics(e) != ladderHarmonics(e + 1) ? 1 : 0;
    return steps;
}

struct WavetableLadder {
    static constexpr int STEPS = countLadderSteps();

    uint8_t stepOfLevel[WAVETABLE_LEVELS];
    int16_t harmonics[STEPS];

    static constexpr WavetableLadder make() {
        WavetableLadder ladder{};
        int step = 0;
        for (int e = WAVETABLE_LEVELS - 2; e >= 0; --e) {
            if (ladderHarmonics(e) != ladderHarmonics(e + 1))
                ladder.harmonics[++step] = static_cast<int16_t>(ladderHarmonics(e));
            ladder.stepOfLevel[e] = static_cast<uint8_t>(step);
        }
        return ladder;
    }
};
inline constexpr WavetableLadder WAVETABLE_LADDER = WavetableLadder::make();

// The band-limited tables of one waveform. Reading is free of locks and allocation; the tables
// belong to the WavetableBankSet that built them.
class WavetableBank {
  public:
    // Samples 0..2047 of level e's cycle, e in 0..2047, peaking at exactly 1.0 unless the level
    // is silent. Samples -1, 2048 and 2049 repeat samples 2047, 0 and 1, so an interpolating
    // reader needs no wrapping.
    const float* level(int e) const { return tables_[WAVETABLE_LADDER.stepOfLevel[e]]; }
    // The level for a player advancing `increment` per output sample.
    const float* levelFor(uint32_t increment) const {
        return level(static_cast<int>(increment >> WAVETABLE_PHASE_SHIFT));
    }

  private:
    friend class WavetableBankSet;
    std::array<const float*, WavetableLadder::STEPS> tables_{};
};

// All 138 banks: bank 2w + v holds waveform w, with every harmonic the ladder allows (v = 0)
// or limited to the first ten (v = 1). The limited banks and levels whose harmonic content
// does not change share tables, which keeps the whole set to a few megabytes.
class WavetableBankSet {
  public:
    // Builds every bank; takes some milliseconds, so it belongs to load time.
    WavetableBankSet();
    WavetableBankSet(const WavetableBankSet&) = delete;
    WavetableBankSet& operator=(const WavetableBankSet&) = delete;

    // Indices outside 0..137, which only a damaged song or an overdriven modulation route can
    // produce, are clamped so that a reader never leaves the tables.
    const WavetableBank& bank(int index) const;
    int tableCount() const;
    size_t storageBytes() const;

  private:
    AlignedArray<float> tables_;
    std::array<WavetableBank, WAVETABLE_BANK_COUNT> banks_;
};

// The process-wide banks, built by the first call and shared read-only by every song after
// that. The first call must come from load time (a unit's constructor), never from the
// rendering thread; later calls cost one check.
const WavetableBankSet& wavetableBanks();

}  // namespace lantern
