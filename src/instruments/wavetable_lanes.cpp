#include "instruments/wavetable_lanes.h"

#include "instruments/wavetable_oscillator.h"
#include "runtime/scalar_math.h"

// Compiled once for each instruction set Highway targets; the best one the processor has is
// chosen on the first call. Each lane reads the table with gathers, eight samples at a time.
// Processors with SSSE3 but not SSE4 (twenty years old) take the portable code, and AVX-512
// takes the AVX2 code, whose gathers are as wide as eight samples need: targets fewer keep
// the program small.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "instruments/wavetable_lanes.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

constexpr int PHASE_SHIFT = 21;  // the table index is the phase's top 11 bits
constexpr uint32_t FRACTION_MASK = (1u << PHASE_SHIFT) - 1;
constexpr float FRACTION_SCALE = 1.0f / (1u << PHASE_SHIFT);

// The four table samples around each lane's index, y0 = table[at - 1] to y3 = table[at + 2]:
// one 4-float load per lane and a transpose in registers, where vectors hold four or eight
// floats, instead of four gathers.
template <class Floats, class IndexVector, class V = hn::Vec<Floats>>
HWY_INLINE void readFour(Floats d, const float* table, IndexVector at, V& y0, V& y1, V& y2, V& y3) {
#if HWY_TARGET != HWY_SCALAR
    constexpr size_t N = hn::MaxLanes(Floats());
    if constexpr (N == 4 || N == 8) {
        const hn::RebindToSigned<Floats> di;
        alignas(32) int32_t index[N];
        hn::Store(at, di, index);
        const hn::Full128<float> d4;
        const auto row = [&](size_t i) { return hn::LoadU(d4, table + index[i] - 1); };
        V v0, v1, v2, v3;
        if constexpr (N == 8) {
            v0 = hn::Combine(d, row(4), row(0));
            v1 = hn::Combine(d, row(5), row(1));
            v2 = hn::Combine(d, row(6), row(2));
            v3 = hn::Combine(d, row(7), row(3));
        } else {
            v0 = row(0);
            v1 = row(1);
            v2 = row(2);
            v3 = row(3);
        }
        // Within each 128-bit block: a 4 x 4 transpose of the rows.
        const hn::Repartition<uint64_t, Floats> d64;
        const auto t0 = hn::BitCast(d64, hn::InterleaveLower(d, v0, v1));
        const auto t1 = hn::BitCast(d64, hn::InterleaveLower(d, v2, v3));
        const auto t2 = hn::BitCast(d64, hn::InterleaveUpper(d, v0, v1));
        const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(d, v2, v3));
        y0 = hn::BitCast(d, hn::InterleaveLower(d64, t0, t1));
        y1 = hn::BitCast(d, hn::InterleaveUpper(d64, t0, t1));
        y2 = hn::BitCast(d, hn::InterleaveLower(d64, t2, t3));
        y3 = hn::BitCast(d, hn::InterleaveUpper(d64, t2, t3));
        return;
    }
#endif
    {
        const hn::RebindToSigned<Floats> di;
        y0 = hn::GatherIndex(d, table, hn::Sub(at, hn::Set(di, 1)));
        y1 = hn::GatherIndex(d, table, at);
        y2 = hn::GatherIndex(d, table, hn::Add(at, hn::Set(di, 1)));
        y3 = hn::GatherIndex(d, table, hn::Add(at, hn::Set(di, 2)));
    }
}

// The table reads of the oscillator's own loop, lane by lane, in the same float order.
template <int MODE, class Floats, class IndexVector, class WordVector>
HWY_INLINE hn::Vec<Floats> readTable(Floats d, const float* table, IndexVector at, WordVector q) {
    const hn::RebindToSigned<Floats> di;
    const hn::RebindToUnsigned<Floats> du;
    if constexpr (MODE == INTERPOLATION_NONE) {
        return hn::GatherIndex(d, table, at);
    } else {
        const auto fraction =
            hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(q, hn::Set(du, FRACTION_MASK)))),
                    hn::Set(d, FRACTION_SCALE));
        if constexpr (MODE == INTERPOLATION_LINEAR) {
            const auto y1 = hn::GatherIndex(d, table, at);
            const auto y2 = hn::GatherIndex(d, table, hn::Add(at, hn::Set(di, 1)));
            return hn::Add(y1, hn::Mul(fraction, hn::Sub(y2, y1)));
        } else {
            hn::Vec<Floats> y0, y1, y2, y3;
            readFour(d, table, at, y0, y1, y2, y3);
            const auto half = hn::Set(d, 0.5f);
            const auto cubic =
                hn::Add(hn::Mul(hn::Set(d, 1.5f), hn::Sub(y1, y2)), hn::Mul(half, hn::Sub(y3, y0)));
            const auto quadratic =
                hn::Add(hn::Sub(hn::Add(hn::Sub(y0, hn::Mul(hn::Set(d, 2.5f), y1)),
                                        hn::Mul(hn::Set(d, 2.0f), y2)),
                                hn::Mul(half, y3)),
                        hn::Mul(fraction, cubic));
            const auto linear =
                hn::Add(hn::Mul(half, hn::Sub(y2, y0)), hn::Mul(fraction, quadratic));
            return hn::Add(y1, hn::Mul(fraction, linear));
        }
    }
}

// One part's samples side by side: sample n + i in lane i. `shifts` (when not null) and `values`
// reach a whole vector past `count`. Returns the part's last sample.
template <int MODE, PartOutput TO>
float runSamples(const TableBlock& block, uint32_t phase, uint32_t increment,
                 const uint32_t* shifts, float gain, float* values, int count) {
    const hn::CappedTag<float, LANE_PADDING> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::RebindToSigned<decltype(d)> di;
    const size_t lanes = hn::Lanes(d);
    const auto indexMask = hn::Set(du, block.indexMask);
    const auto step = hn::Set(du, increment * static_cast<uint32_t>(lanes));
    const auto gains = hn::Set(d, gain);
    auto q = hn::Add(hn::Set(du, block.phaseOffset + phase),
                     hn::Mul(hn::Iota(du, 0), hn::Set(du, increment)));
    auto value = hn::Zero(d);
    for (size_t n = 0; n < static_cast<size_t>(count); n += lanes) {
        const auto shifted = shifts != nullptr ? hn::Add(q, hn::LoadU(du, shifts + n)) : q;
        const auto index = hn::And(hn::ShiftRight<PHASE_SHIFT>(shifted), indexMask);
        value = readTable<MODE>(d, block.table, hn::BitCast(di, index), shifted);
        if constexpr (TO == PartOutput::WRITE) {
            hn::StoreU(value, d, values + n);
        } else {
            hn::StoreU(hn::Add(hn::LoadU(d, values + n), hn::Mul(gains, value)), d, values + n);
        }
        q = hn::Add(q, step);
    }
    return hn::ExtractLane(value, static_cast<size_t>(count - 1) % lanes);
}

template <PartOutput TO>
float runPartTo(const TableBlock& block, uint32_t phase, uint32_t increment, const uint32_t* shifts,
                float gain, float* values, int count) {
    switch (block.interpolation) {
        case INTERPOLATION_NONE:
            return runSamples<INTERPOLATION_NONE, TO>(block, phase, increment, shifts, gain, values,
                                                      count);
        case INTERPOLATION_LINEAR:
            return runSamples<INTERPOLATION_LINEAR, TO>(block, phase, increment, shifts, gain,
                                                        values, count);
        default:
            return runSamples<INTERPOLATION_CUBIC, TO>(block, phase, increment, shifts, gain,
                                                       values, count);
    }
}

float runPart(const TableBlock& block, uint32_t phase, uint32_t increment, const uint32_t* shifts,
              PartOutput to, float gain, float* values, int count) {
    if (to == PartOutput::WRITE)
        return runPartTo<PartOutput::WRITE>(block, phase, increment, shifts, gain, values, count);
    return runPartTo<PartOutput::ADD>(block, phase, increment, shifts, gain, values, count);
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(runPart);

void readModulationShifts(float amount, const float* output, int count, int stride,
                          uint32_t* shifts) {
    for (int n = 0; n < count; ++n)
        shifts[n] = modulationShift(static_cast<double>(amount) * output[n * stride - 1] + 1.0);
    for (int n = count; n < count + LANE_PADDING; ++n)
        shifts[n] = 0;
}

float runPartLanes(const TableBlock& block, uint32_t& phase, uint32_t increment,
                   const uint32_t* shifts, PartOutput to, float gain, float* values, int count) {
    const float last =
        HWY_DYNAMIC_DISPATCH(runPart)(block, phase, increment, shifts, to, gain, values, count);
    phase += increment * static_cast<uint32_t>(count);
    return last;
}

}  // namespace lantern
#endif
