#include "instruments/wavetable_oscillator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "engine/wavetable_bank.h"
#include "instruments/wavetable_lanes.h"
#include "runtime/scalar_math.h"

namespace lantern {
namespace {

constexpr uint32_t FRACTION_MASK = (1u << WAVETABLE_PHASE_SHIFT) - 1;
constexpr float FRACTION_SCALE = 1.0f / (1u << WAVETABLE_PHASE_SHIFT);
constexpr double HALF_CYCLE = 2147483648.0;
constexpr double FULL_CYCLE_MINUS_ONE = 4294967295.0;

// Inlined into every sample loop: as a call it costs more than the read itself.
template <int MODE>
[[gnu::always_inline]] inline float readTable(const float* t, uint32_t q, uint32_t indexMask) {
    const uint32_t i = (q >> WAVETABLE_PHASE_SHIFT) & indexMask;
    if constexpr (MODE == INTERPOLATION_NONE) {
        return t[i];
    } else {
        const float f = static_cast<float>(q & FRACTION_MASK) * FRACTION_SCALE;
        if constexpr (MODE == INTERPOLATION_LINEAR) {
            return t[i] + f * (t[i + 1] - t[i]);
        } else {
            const float y0 = t[static_cast<int>(i) - 1], y1 = t[i], y2 = t[i + 1], y3 = t[i + 2];
            return y1 + f * (0.5f * (y2 - y0) + f * (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3 +
                                                     f * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
        }
    }
}

// Plays the first half of the table over [0, split) of the cycle and the second half over
// [split, 2^32).
struct PhaseWarp {
    uint32_t split = 0;
    float below = 0.0f;
    float above = 0.0f;

    explicit PhaseWarp(float warp) {
        split = static_cast<uint32_t>(truncToInt(warp * HALF_CYCLE)) + 0x80000000u;
        // Beyond the range, the split lands on 0 and only the upper part is ever used.
        if (split != 0) below = static_cast<float>(HALF_CYCLE / split);
        above = static_cast<float>(HALF_CYCLE / (FULL_CYCLE_MINUS_ONE - split));
    }

    uint32_t apply(uint32_t q) const {
        const double warped = q < split ? q * static_cast<double>(below)
                                        : (q - split) * static_cast<double>(above) + HALF_CYCLE;
        // The top of the upper part may round to a whole cycle, which wraps to 0.
        return static_cast<uint32_t>(static_cast<int64_t>(warped));
    }
};

// Which terms of the modulation bracket a loop computes; a term whose weight is 0 is left out,
// which also spares the input-only loop from waiting on each previous sample.
enum class PhaseModulation { OFF, INPUT, FEEDBACK, BOTH };
constexpr bool readsInput(PhaseModulation m) {
    return m == PhaseModulation::INPUT || m == PhaseModulation::BOTH;
}
constexpr bool feedsBack(PhaseModulation m) {
    return m == PhaseModulation::FEEDBACK || m == PhaseModulation::BOTH;
}

// One part of the oscillator (the main one, a unison copy or the sub-oscillator) as it runs for
// a block; everything here is fixed for the block.
struct PartSetup {
    const float* table;
    uint32_t offset;
    uint32_t increment;
    uint32_t indexMask;
    PhaseWarp warp;
    float modulationAmount;
    float feedbackAmount;
};

// The one inner loop; every feature combination is an instance, so no sample tests a feature.
// Returns the part's last value, the `previous` of its next block.
template <int MODE, bool WARP, PhaseModulation MODULATION, bool ADD>
float runPart(const PartSetup& p, uint32_t& phase, float previous, float* out, int count,
              int stride) {
    uint32_t running = phase;
    for (int n = 0; n < count; ++n, out += stride) {
        uint32_t q = p.offset + running;
        if constexpr (WARP) q = p.warp.apply(q);
        if constexpr (MODULATION != PhaseModulation::OFF) {
            double bracket = 1.0;
            if constexpr (readsInput(MODULATION))
                bracket = static_cast<double>(p.modulationAmount) * out[-1] + 1.0;
            if constexpr (feedsBack(MODULATION))
                bracket += static_cast<double>(p.feedbackAmount) * previous;
            q += modulationShift(bracket);
        }
        const float value = readTable<MODE>(p.table, q, p.indexMask);
        if constexpr (ADD) {
            *out += value;
        } else {
            *out = value;
        }
        previous = value;
        running += p.increment;
    }
    phase = running;
    return previous;
}

using PartLoop = float (*)(const PartSetup&, uint32_t&, float, float*, int, int);

// Every combination of interpolation mode, warp, modulation terms and write-or-add that runs
// one sample after the other has its place in one table of loops. Parts without warp or feedback
// run in vector lanes instead; their places stay empty, so their loops are not built at all.
constexpr size_t MODE_KINDS = 3;
constexpr size_t MODULATION_KINDS = 4;
constexpr size_t PART_LOOP_COUNT = MODE_KINDS * 2 * MODULATION_KINDS * 2;

constexpr size_t loopIndex(int mode, bool warp, PhaseModulation modulation, bool add) {
    return ((static_cast<size_t>(mode) * 2 + (warp ? 1 : 0)) * MODULATION_KINDS +
            static_cast<size_t>(modulation)) *
               2 +
           (add ? 1 : 0);
}

constexpr bool runsSampleBySample(bool warp, PhaseModulation modulation) {
    return warp || feedsBack(modulation);
}

template <size_t I>
constexpr PartLoop partLoopAt() {
    constexpr bool WARP = (I / (MODULATION_KINDS * 2)) % 2 == 1;
    constexpr auto MODULATION = static_cast<PhaseModulation>((I / 2) % MODULATION_KINDS);
    if constexpr (runsSampleBySample(WARP, MODULATION)) {
        return &runPart<static_cast<int>(I / (2 * MODULATION_KINDS * 2)), WARP, MODULATION,
                        I % 2 == 1>;
    } else {
        return nullptr;
    }
}

template <size_t... I>
constexpr std::array<PartLoop, sizeof...(I)> makePartLoops(std::index_sequence<I...>) {
    return {partLoopAt<I>()...};
}
constexpr std::array<PartLoop, PART_LOOP_COUNT> PART_LOOPS =
    makePartLoops(std::make_index_sequence<PART_LOOP_COUNT>{});
static_assert(PART_LOOPS[loopIndex(INTERPOLATION_CUBIC, true, PhaseModulation::FEEDBACK, false)] ==
              &runPart<INTERPOLATION_CUBIC, true, PhaseModulation::FEEDBACK, false>);
static_assert(PART_LOOPS[loopIndex(INTERPOLATION_LINEAR, false, PhaseModulation::BOTH, true)] ==
              &runPart<INTERPOLATION_LINEAR, false, PhaseModulation::BOTH, true>);
static_assert(PART_LOOPS[loopIndex(INTERPOLATION_LINEAR, false, PhaseModulation::INPUT, true)] ==
              nullptr);

PartLoop selectLoop(int mode, bool warp, PhaseModulation modulation, bool add) {
    return PART_LOOPS[loopIndex(mode, warp, modulation, add)];
}

PhaseModulation modulationOf(const OscillatorState& s) {
    const bool input = s.modulationAmount != 0.0f, feedback = s.feedbackAmount != 0.0f;
    if (input) return feedback ? PhaseModulation::BOTH : PhaseModulation::INPUT;
    return feedback ? PhaseModulation::FEEDBACK : PhaseModulation::OFF;
}

// Copy n's increment: the stack's spread in equal steps above the main oscillator.
uint32_t copyIncrement(uint32_t base, float step, int n) {
    return base + static_cast<uint32_t>(truncToInt(n * static_cast<double>(step)));
}

// The table a part reads for the block.
TableBlock tableBlock(const OscillatorState& state, const PartSetup& part) {
    return {
        .interpolation = state.interpolation,
        .table = part.table,
        .phaseOffset = part.offset,
        .indexMask = part.indexMask,
    };
}

// Sets `part` up as each unison copy in turn, spread upward from the main oscillator, and runs
// it: run(part, phase, previous) returns the copy's last value.
template <class Run>
void runCopies(const WavetableBank& bank, OscillatorState& state, PartSetup part, int unison,
               Run run) {
    if (unison == 0) return;
    const uint32_t base = part.increment;
    const float step = static_cast<float>(state.unisonSpread) / static_cast<float>(unison);
    for (int n = 1; n <= unison; ++n) {
        part.increment = copyIncrement(base, step, n);
        part.table = bank.levelFor(part.increment);
        state.unisonLastOutput[n - 1] =
            run(part, state.unisonPhase[n - 1], state.unisonLastOutput[n - 1]);
    }
}

// The main oscillator and its copies, each with its samples side by side in vector lanes, summed
// in copy order into `sum`. Every part gets the same shifts from the modulation input.
void runPartsInLanes(const WavetableBank& bank, OscillatorState& state, const PartSetup& part,
                     int unison, const float* output, int count, int stride, float* sum) {
    alignas(64) uint32_t shifts[LANE_BLOCK + LANE_PADDING];
    const uint32_t* shifted = nullptr;
    if (part.modulationAmount != 0.0f) {
        readModulationShifts(part.modulationAmount, output, count, stride, shifts);
        shifted = shifts;
    }
    state.lastOutput = runPartLanes(tableBlock(state, part), state.phase, part.increment, shifted,
                                    PartOutput::WRITE, 1.0f, sum, count);
    runCopies(bank, state, part, unison, [&](const PartSetup& copy, uint32_t& phase, float) {
        return runPartLanes(tableBlock(state, copy), phase, copy.increment, shifted,
                            PartOutput::ADD, 1.0f, sum, count);
    });
}

// The main oscillator and its copies one sample after the other, straight into the output.
void runPartsSampleBySample(const WavetableBank& bank, OscillatorState& state,
                            const PartSetup& part, bool warped, PhaseModulation modulation,
                            int unison, float* output, int count, int stride) {
    const int mode = state.interpolation;
    state.lastOutput = selectLoop(mode, warped, modulation, false)(
        part, state.phase, state.lastOutput, output, count, stride);
    const PartLoop copyLoop = selectLoop(mode, warped, modulation, true);
    runCopies(bank, state, part, unison,
              [&](const PartSetup& copy, uint32_t& phase, float previous) {
                  return copyLoop(copy, phase, previous, output, count, stride);
              });
}

// At most LANE_BLOCK samples of the oscillator whose stack starts at `base`.
void renderPiece(const WavetableBank& bank, OscillatorState& state, uint32_t base, int unison,
                 float* output, int count, int stride) {
    const bool warped = state.warp != 0.0f;
    const PhaseModulation modulation = modulationOf(state);
    const PartSetup part{
        .table = bank.levelFor(base),
        .offset = state.phaseOffset,
        .increment = base,
        .indexMask = 0xFFFFFFFFu << (state.resolutionShift & 31),
        .warp = PhaseWarp(warped ? state.warp : 0.0f),
        .modulationAmount = state.modulationAmount,
        .feedbackAmount = state.feedbackAmount,
    };
    alignas(64) float sum[LANE_BLOCK + LANE_PADDING];
    // Parts whose phase depends on nothing of their own run in vector lanes; the others one
    // sample after the other.
    const bool inLanes = !runsSampleBySample(warped, modulation);
    const bool withSub = state.subLevel > 0.0f;
    if (inLanes) {
        runPartsInLanes(bank, state, part, unison, output, count, stride, sum);
    } else {
        runPartsSampleBySample(bank, state, part, warped, modulation, unison, output, count,
                               stride);
        for (int n = 0; withSub && n < count; ++n)
            sum[n] = output[n * stride];
    }
    if (withSub) {
        PartSetup sub = part;
        sub.increment = static_cast<uint32_t>(truncToInt(base * 0.5));
        sub.table = bank.levelFor(sub.increment);
        runPartLanes(tableBlock(state, sub), state.subPhase, sub.increment, nullptr,
                     PartOutput::ADD, state.subLevel, sum, count);
    }
    if (inLanes || withSub) {
        for (int n = 0; n < count; ++n)
            output[n * stride] = sum[n];
    }
}

}  // namespace

int renderWavetable(const WavetableBank& bank, OscillatorState& state, float* output, int count,
                    int stride) {
    const int mode = state.interpolation;
    if (mode < INTERPOLATION_NONE || mode > INTERPOLATION_CUBIC) return 0;

    // The stack spreads upward from the main oscillator, which moves down by half the spread.
    const int unison = std::clamp(state.unisonCount, 0, MAX_UNISON);
    uint32_t base = state.increment;
    if (unison > 0) {
        base -= static_cast<uint32_t>(state.unisonSpread >> 1);
        state.increment = base;
    }
    for (int done = 0; done < count; done += LANE_BLOCK)
        renderPiece(bank, state, base, unison, output + done * stride,
                    std::min(LANE_BLOCK, count - done), stride);
    return 0;
}

float readWavetableLfo(const WavetableBank& bank, OscillatorState& state, int count) {
    const uint32_t q = state.phase;
    state.phase = q + state.increment * static_cast<uint32_t>(count);
    return readTable<INTERPOLATION_CUBIC>(bank.level(0), q, 0xFFFFFFFFu);
}

}  // namespace lantern
