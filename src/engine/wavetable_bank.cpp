#include "engine/wavetable_bank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace lantern {
namespace {

// Each table holds samples -1..2049; one more float of padding keeps every table's sample -1
// on a 16-byte boundary.
constexpr int GUARD_BEFORE = 1;
constexpr int TABLE_STRIDE = WAVETABLE_SIZE + 4;
constexpr int INDEX_MASK = WAVETABLE_SIZE - 1;

constexpr int stepWithHarmonics(int count) {
    for (int s = 0; s < WavetableLadder::STEPS; ++s) {
        if (WAVETABLE_LADDER.harmonics[s] == count) return s;
    }
    return -1;
}

// A limited bank reuses the unlimited bank's tables, which needs every count up to the limit
// on the ladder.
constexpr bool ladderHoldsEveryCountUpTo(int limit) {
    for (int count = 0; count <= limit; ++count) {
        if (stepWithHarmonics(count) < 0) return false;
    }
    return true;
}
static_assert(ladderHoldsEveryCountUpTo(LIMITED_HARMONICS));

// Harmonics are summed as sines, so harmonic 0, a sine of frequency 0, adds nothing whatever
// its amplitude.
int firstAudibleHarmonic(int step) {
    return std::max<int>(WAVETABLE_LADDER.harmonics[step - 1], 1);
}

// A step needs a table of its own only when it adds a harmonic that is not silent; otherwise
// its samples would equal those of the step below.
bool stepAddsHarmonics(int waveform, int step) {
    for (int k = firstAudibleHarmonic(step); k < WAVETABLE_LADDER.harmonics[step]; ++k) {
        if (harmonicAmplitude(waveform, k) != 0.0) return true;
    }
    return false;
}

int tablesOfWaveform(int waveform) {
    int count = 0;
    for (int s = 1; s < WavetableLadder::STEPS; ++s)
        count += stepAddsHarmonics(waveform, s) ? 1 : 0;
    return count;
}

struct BuildScratch {
    float sine[WAVETABLE_SIZE];
    float accumulator[WAVETABLE_SIZE];
};

void addHarmonic(BuildScratch& scratch, int k, double amplitude) {
    for (int j = 0; j < WAVETABLE_SIZE; ++j) {
        const double term = scratch.sine[(k * j) & INDEX_MASK] * amplitude;
        scratch.accumulator[j] = static_cast<float>(scratch.accumulator[j] + term);
    }
}

// Copies the running sum into a table, normalised on its own so that it peaks at exactly 1.0
// (dividing in double keeps the peak from rounding to just below 1), and sets the guards.
void writeTable(const float* accumulator, float* table) {
    float* samples = table + GUARD_BEFORE;
    float peak = 0.0f;
    for (int j = 0; j < WAVETABLE_SIZE; ++j)
        peak = std::max(peak, std::fabs(accumulator[j]));
    const double scale = peak > 0.0f ? 1.0 / peak : 1.0;
    for (int j = 0; j < WAVETABLE_SIZE; ++j)
        samples[j] = static_cast<float>(accumulator[j] * scale);
    samples[-1] = samples[WAVETABLE_SIZE - 1];
    samples[WAVETABLE_SIZE] = samples[0];
    samples[WAVETABLE_SIZE + 1] = samples[1];
}

using LadderTables = std::array<const float*, WavetableLadder::STEPS>;

// The sum grows from the silent level upward: each step adds its new harmonics to what the
// step below already holds.
LadderTables buildFullLadder(int waveform, const float* silence, BuildScratch& scratch,
                             float*& nextTable) {
    std::fill(std::begin(scratch.accumulator), std::end(scratch.accumulator), 0.0f);
    LadderTables tables;
    tables[0] = silence;
    for (int s = 1; s < WavetableLadder::STEPS; ++s) {
        if (!stepAddsHarmonics(waveform, s)) {
            tables[s] = tables[s - 1];
            continue;
        }
        for (int k = firstAudibleHarmonic(s); k < WAVETABLE_LADDER.harmonics[s]; ++k) {
            const double amplitude = harmonicAmplitude(waveform, k);
            if (amplitude != 0.0) addHarmonic(scratch, k, amplitude);
        }
        writeTable(scratch.accumulator, nextTable);
        tables[s] = nextTable + GUARD_BEFORE;
        nextTable += TABLE_STRIDE;
    }
    return tables;
}

// A limited bank's table for a step is the full bank's table with the same harmonics, built by
// the same sum in the same order.
LadderTables limitLadder(const LadderTables& full) {
    LadderTables tables;
    for (int s = 0; s < WavetableLadder::STEPS; ++s) {
        const int count = std::min<int>(WAVETABLE_LADDER.harmonics[s], LIMITED_HARMONICS);
        tables[s] = full[stepWithHarmonics(count)];
    }
    return tables;
}

}  // namespace

WavetableBankSet::WavetableBankSet() {
    int tables = 1;  // the silent table every bank ends with
    for (int w = 0; w < WAVEFORM_COUNT; ++w)
        tables += tablesOfWaveform(w);
    tables_ = AlignedArray<float>(static_cast<size_t>(tables) * TABLE_STRIDE);

    AlignedArray<BuildScratch> scratch(1);
    // The sine table is computed in double and stored as float; every sum is made from it.
    for (int i = 0; i < WAVETABLE_SIZE; ++i)
        scratch[0].sine[i] = static_cast<float>(std::sin(i * 0.0030679615757712823));

    const float* silence = tables_.data() + GUARD_BEFORE;
    float* nextTable = tables_.data() + TABLE_STRIDE;
    for (int w = 0; w < WAVEFORM_COUNT; ++w) {
        const LadderTables full = buildFullLadder(w, silence, scratch[0], nextTable);
        banks_[2 * w].tables_ = full;
        banks_[2 * w + 1].tables_ = limitLadder(full);
    }
}

const WavetableBank& WavetableBankSet::bank(int index) const {
    return banks_[std::clamp(index, 0, WAVETABLE_BANK_COUNT - 1)];
}

int WavetableBankSet::tableCount() const {
    return static_cast<int>(tables_.size() / TABLE_STRIDE);
}

size_t WavetableBankSet::storageBytes() const {
    return tables_.size() * sizeof(float) + sizeof(*this);
}

const WavetableBankSet& wavetableBanks() {
    // Initialisation of a function-local static is thread-safe: concurrent first callers wait
    // for the one that builds.
    static const WavetableBankSet banks;
    return banks;
}

}  // namespace lantern
