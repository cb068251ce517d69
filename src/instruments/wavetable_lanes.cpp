#include "instruments/wavetable_lanes.h"

#include "instruments/wavetable_oscillator.h"
#include "runtime/scalar_math.h"

// Compiled once for each instruction set Highway targets; the best one the processor has is
// chosen on the first call. Each lane reads its table with a gather, so the main oscillator and
// seven copies cost about what one part did.
// Processors with SSSE3 but not SSE4 (twenty years old) take the portable code, and AVX-512
// takes the AVX2 code, whose gathers are as wide as eight parts need: targets fewer keep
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

// The table reads of the oscillator's own loop, lane by lane, in the same float order.
template <int MODE, class Floats, class IndexVector, class WordVector>
HWY_INLINE hn::Vec<Floats> readTables(Floats d, const float* tables, IndexVector at, WordVector q) {
    const hn::RebindToSigned<Floats> di;
    const hn::RebindToUnsigned<Floats> du;
    if constexpr (MODE == INTERPOLATION_NONE) {
        return hn::GatherIndex(d, tables, at);
    } else {
        const auto fraction =
            hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(q, hn::Set(du, FRACTION_MASK)))),
                    hn::Set(d, FRACTION_SCALE));
        const auto y1 = hn::GatherIndex(d, tables, at);
        const auto y2 = hn::GatherIndex(d, tables, hn::Add(at, hn::Set(di, 1)));
        if constexpr (MODE == INTERPOLATION_LINEAR) {
            return hn::Add(y1, hn::Mul(fraction, hn::Sub(y2, y1)));
        } else {
            const auto y0 = hn::GatherIndex(d, tables, hn::Sub(at, hn::Set(di, 1)));
            const auto y3 = hn::GatherIndex(d, tables, hn::Add(at, hn::Set(di, 2)));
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

// One vector of parts through the block; their values go to `values`, LANES floats a sample.
template <int MODE, class Floats>
void runParts(Floats d, const TableBlock& block, UnisonLanes& lanes, size_t first,
              const float* output, int count, int stride, float* values) {
    const hn::RebindToUnsigned<Floats> du;
    const hn::RebindToSigned<Floats> di;
    auto phase = hn::Load(du, lanes.phase + first);
    const auto increment = hn::Load(du, lanes.increment + first);
    const auto tableOffset = hn::Load(di, lanes.tableOffset + first);
    const auto indexMask = hn::Set(du, block.indexMask);
    const auto phaseOffset = hn::Set(du, block.phaseOffset);
    auto value = hn::Load(d, lanes.last + first);
    for (int n = 0; n < count; ++n) {
        auto q = hn::Add(phaseOffset, phase);
        if (block.modulationAmount != 0.0f) {
            // The input is the same for every part, and so is the shift it gives.
            q = hn::Add(q, hn::Set(du, modulationShift(static_cast<double>(block.modulationAmount) *
                                                           output[n * stride - 1] +
                                                       1.0)));
        }
        const auto index = hn::And(hn::ShiftRight<PHASE_SHIFT>(q), indexMask);
        value = readTables<MODE>(d, block.tables, hn::Add(tableOffset, hn::BitCast(di, index)), q);
        hn::Store(value, d, values + n * UnisonLanes::LANES + first);
        phase = hn::Add(phase, increment);
    }
    hn::Store(phase, du, lanes.phase + first);
    hn::Store(value, d, lanes.last + first);
}

// One part's samples side by side: sample n + i in lane i. `shifts` holds each sample's phase
// shift from the modulation input, or is null; both it and `values` reach a whole vector past
// `count`.
template <int MODE>
void runSamples(const TableBlock& block, uint32_t phase, uint32_t increment, const uint32_t* shifts,
                int count, float* values) {
    const hn::CappedTag<float, UnisonLanes::LANES> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::RebindToSigned<decltype(d)> di;
    const size_t lanes = hn::Lanes(d);
    const auto indexMask = hn::Set(du, block.indexMask);
    const auto step = hn::Set(du, increment * static_cast<uint32_t>(lanes));
    auto q = hn::Add(hn::Set(du, block.phaseOffset + phase),
                     hn::Mul(hn::Iota(du, 0), hn::Set(du, increment)));
    for (size_t n = 0; n < static_cast<size_t>(count); n += lanes) {
        const auto shifted = shifts != nullptr ? hn::Add(q, hn::LoadU(du, shifts + n)) : q;
        const auto index = hn::And(hn::ShiftRight<PHASE_SHIFT>(shifted), indexMask);
        hn::StoreU(readTables<MODE>(d, block.tables, hn::BitCast(di, index), shifted), d,
                   values + n);
        q = hn::Add(q, step);
    }
}

void runPart(const TableBlock& block, uint32_t phase, uint32_t increment, const uint32_t* shifts,
             int count, float* values) {
    switch (block.interpolation) {
        case INTERPOLATION_NONE:
            runSamples<INTERPOLATION_NONE>(block, phase, increment, shifts, count, values);
            break;
        case INTERPOLATION_LINEAR:
            runSamples<INTERPOLATION_LINEAR>(block, phase, increment, shifts, count, values);
            break;
        default:
            runSamples<INTERPOLATION_CUBIC>(block, phase, increment, shifts, count, values);
            break;
    }
}

// A few parts gather in short vectors, more in wider ones.
template <int MODE>
void runAllParts(const TableBlock& block, UnisonLanes& lanes, int parts, const float* output,
                 int count, int stride, float* values) {
    const auto run = [&](auto d) {
        const size_t step = hn::Lanes(d);
        for (size_t first = 0; first < static_cast<size_t>(parts); first += step)
            runParts<MODE>(d, block, lanes, first, output, count, stride, values);
    };
    if (parts <= 4) {
        run(hn::CappedTag<float, 4>());
    } else {
        run(hn::CappedTag<float, UnisonLanes::LANES>());
    }
}

void runLanes(const TableBlock& block, UnisonLanes& lanes, int parts, const float* output,
              int count, int stride, float* values) {
    switch (block.interpolation) {
        case INTERPOLATION_NONE:
            runAllParts<INTERPOLATION_NONE>(block, lanes, parts, output, count, stride, values);
            break;
        case INTERPOLATION_LINEAR:
            runAllParts<INTERPOLATION_LINEAR>(block, lanes, parts, output, count, stride, values);
            break;
        default:
            runAllParts<INTERPOLATION_CUBIC>(block, lanes, parts, output, count, stride, values);
            break;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(runLanes);
HWY_EXPORT(runPart);

// Samples computed at a time, into buffers on the stack.
constexpr int MOST_SAMPLES = 128;

float runPartLanes(const TableBlock& block, uint32_t& phase, uint32_t increment, float previous,
                   PartOutput to, float gain, float* output, int count, int stride) {
    constexpr int PADDED = MOST_SAMPLES + UnisonLanes::LANES;
    alignas(64) float values[PADDED];
    alignas(64) uint32_t shifts[PADDED] = {};
    const bool modulated = block.modulationAmount != 0.0f;
    float last = previous;
    for (int done = 0; done < count; done += MOST_SAMPLES) {
        const int part = count - done < MOST_SAMPLES ? count - done : MOST_SAMPLES;
        float* out = output + done * stride;
        for (int n = 0; modulated && n < part; ++n)
            shifts[n] = modulationShift(
                static_cast<double>(block.modulationAmount) * out[n * stride - 1] + 1.0);
        HWY_DYNAMIC_DISPATCH(runPart)
        (block, phase, increment, modulated ? shifts : nullptr, part, values);
        if (to == PartOutput::WRITE) {
            for (int n = 0; n < part; ++n)
                out[n * stride] = values[n];
        } else {
            for (int n = 0; n < part; ++n)
                out[n * stride] += gain * values[n];
        }
        phase += increment * static_cast<uint32_t>(part);
        last = values[part - 1];
    }
    return last;
}

void runUnisonLanes(const TableBlock& block, UnisonLanes& lanes, int parts, float* output,
                    int count, int stride) {
    alignas(64) float values[MOST_SAMPLES * UnisonLanes::LANES];
    for (int done = 0; done < count; done += MOST_SAMPLES) {
        const int part = count - done < MOST_SAMPLES ? count - done : MOST_SAMPLES;
        float* out = output + done * stride;
        HWY_DYNAMIC_DISPATCH(runLanes)(block, lanes, parts, out, part, stride, values);
        // Part by part, as the parts would have been run one after the other.
        for (int n = 0; n < part; ++n) {
            const float* sample = values + n * UnisonLanes::LANES;
            float sum = sample[0];
            for (int k = 1; k < parts; ++k)
                sum += sample[k];
            out[n * stride] = sum;
        }
    }
}

}  // namespace lantern
#endif
