#include "instruments/subtractive_lanes.h"

#include <algorithm>
#include <cstddef>

#include "dsp/signal_guard.h"

// Compiled once for each instruction set Highway targets; the best one the processor has is
// chosen on the first call. A lane is one voice. Processors with SSSE3 but not SSE4 (twenty
// years old) take the portable code, and AVX-512 takes the AVX2 code, which measured as fast:
// targets fewer keep the program small. On ARM the voices take NEON: the scalable SVE vectors
// cannot be kept in the structs that hold an oscillator's lanes.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS \
    (HWY_SSSE3 | HWY_AVX3 | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "instruments/subtractive_lanes.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

constexpr int SUB_STEPS = 4;  // oscillator steps per sample
constexpr uint32_t SQUARE_MASK = 0x80000000u;
constexpr uint32_t FLOAT_ONE_BITS = 0x3F800000u;
constexpr uint32_t NO_SYNC = ~0u;
// Each sub-sample of an oscillator lies in 1.0..2.0; four of a square average 5.
constexpr float SUM_CENTRE = 5.0f;
constexpr int L = SubtractiveLanes::LANES;

// std::clamp and std::min as the scalar voice computes them. On x86, minps(a, b) is a < b ? a : b
// and maxps(a, b) is a > b ? a : b, so with the operands in this order a NaN comes out as the
// scalar code lets it through; the portable target takes the number instead.
template <class V>
HWY_INLINE V clampTo(V x, V lo, V hi) {
    return hn::Min(hi, hn::Max(lo, x));
}
template <class V>
HWY_INLINE V minOf(V a, V b) {
    return hn::Min(b, a);
}
template <class V>
HWY_INLINE V holdWithinCeilingOf(V x, V ceiling, V floor) {
    return hn::Min(hn::Max(x, floor), ceiling);
}

// a < b for unsigned lanes, through the signed comparison with the sign bits flipped.
template <class DU, class V>
HWY_INLINE auto below(DU du, V a, V b) {
    const hn::RebindToSigned<DU> di;
    const auto flip = hn::Set(du, SQUARE_MASK);
    return hn::RebindMask(
        du, hn::Lt(hn::BitCast(di, hn::Xor(a, flip)), hn::BitCast(di, hn::Xor(b, flip))));
}

// One resonant state-variable filter of every lane, held in registers through the block, with
// drive, offset and soft clipping.
// The damping grows with the band signal, which tames the resonance at high levels. A cutoff
// control below 0 (an envelope pulling it down) closes the filter: a negative coefficient would
// make it grow without bound. Negative damping still can, so the states are held within the
// ceiling.
template <class D>
struct FilterVectors {
    using V = hn::Vec<D>;

    FilterVectors(D d, const SubtractiveLanes::Filters& f, size_t k)
        : low(hn::LoadU(d, f.low + k)),
          band(hn::LoadU(d, f.band + k)),
          cutoffBase(hn::LoadU(d, f.cutoffBase + k)),
          cutoffEnvelope(hn::LoadU(d, f.cutoffEnvelope + k)),
          dampingBase(hn::LoadU(d, f.dampingBase + k)),
          dampingEnvelope(hn::LoadU(d, f.dampingEnvelope + k)),
          bandDamping(hn::LoadU(d, f.bandDamping + k)),
          drive(hn::LoadU(d, f.drive + k)),
          offset(hn::LoadU(d, f.offset + k)),
          lowAmount(hn::LoadU(d, f.lowAmount + k)),
          bandAmount(hn::LoadU(d, f.bandAmount + k)),
          highAmount(hn::LoadU(d, f.highAmount + k)) {}

    void store(D d, SubtractiveLanes::Filters& f, size_t k) const {
        hn::StoreU(low, d, f.low + k);
        hn::StoreU(band, d, f.band + k);
    }

    HWY_INLINE V step(D d, V x, V modulation) {
        const V zero = hn::Zero(d);
        const V one = hn::Set(d, 1.0f);
        const V ceiling = hn::Set(d, LOOP_CEILING);
        const V floor = hn::Set(d, -LOOP_CEILING);
        const V c = clampTo(hn::Add(cutoffBase, hn::Mul(cutoffEnvelope, modulation)), zero, one);
        const V coefficient = hn::Mul(hn::Mul(c, c), c);
        const V damping = minOf(hn::Add(hn::Add(dampingBase, hn::Mul(dampingEnvelope, modulation)),
                                        hn::Mul(hn::Mul(bandDamping, band), band)),
                                one);
        low = holdWithinCeilingOf(hn::Add(low, hn::Mul(coefficient, band)), ceiling, floor);
        const V high = hn::Sub(hn::Sub(x, low), hn::Mul(damping, band));
        band = holdWithinCeilingOf(hn::Add(band, hn::Mul(coefficient, high)), ceiling, floor);
        const V mixed = hn::Add(hn::Add(hn::Mul(band, bandAmount), hn::Mul(low, lowAmount)),
                                hn::Mul(high, highAmount));
        const V u = hn::Mul(hn::Sub(mixed, offset), drive);
        const V clipped =
            hn::Mul(hn::Sub(hn::Abs(hn::Add(u, one)), hn::Abs(hn::Sub(u, one))), hn::Set(d, 0.5f));
        return hn::Mul(clipped, hn::Sub(hn::Set(d, 1.5f),
                                        hn::Mul(hn::Mul(hn::Set(d, 0.5f), clipped), clipped)));
    }

    V low, band;
    V cutoffBase, cutoffEnvelope, dampingBase, dampingEnvelope, bandDamping;
    V drive, offset, lowAmount, bandAmount, highAmount;
};

// One oscillator of every lane, held in registers through the block.
template <class DU>
struct OscillatorVectors {
    using V = hn::Vec<DU>;
    using Indices = hn::Vec<hn::RebindToSigned<DU>>;

    OscillatorVectors(DU du, const SubtractiveLanes::Oscillators& o, size_t k)
        : phase(hn::LoadU(du, o.phase + k)),
          increment(hn::LoadU(du, o.increment + k)),
          threshold(hn::LoadU(du, o.threshold + k)),
          waveMask(hn::LoadU(du, o.waveMask + k)),
          waveShift(hn::LoadU(du, o.waveShift + k)),
          syncMask(hn::LoadU(du, o.syncMask + k)),
          halfCycle(hn::LoadU(du, o.halfCycle + k)),
          source(hn::LoadU(hn::RebindToSigned<DU>(), o.syncSource + k)) {}

    void store(DU du, SubtractiveLanes::Oscillators& o, size_t k) const {
        hn::StoreU(phase, du, o.phase + k);
        hn::StoreU(syncMask, du, o.syncMask + k);
        hn::StoreU(halfCycle, du, o.halfCycle + k);
    }

    // One step: the half-cycle flag for the sync, the new phase and the sub-sample its top
    // bits make in a float's mantissa (1.0..2.0).
    template <class D>
    HWY_INLINE hn::Vec<D> step(D d) {
        const DU du;
        const V next = hn::Add(phase, increment);
        const auto crossed =
            hn::Ne(hn::And(hn::Xor(next, phase), hn::Set(du, SQUARE_MASK)), hn::Zero(du));
        halfCycle = hn::IfThenZeroElse(crossed, hn::Set(du, NO_SYNC));
        phase = hn::And(next, syncMask);
        const V v = hn::IfThenZeroElse(below(du, phase, threshold), phase);
        const V bits = hn::Or(hn::And(v, waveMask) >> waveShift, hn::Set(du, FLOAT_ONE_BITS));
        return hn::BitCast(d, bits);
    }

    V phase, increment, threshold, waveMask, waveShift, syncMask, halfCycle;
    Indices source;
};

// The sync mask for the next step: the half-cycle flag of the oscillator the source names, or
// no reset for source 0. `shared` is the source of every lane when they agree (as they do
// unless a route moves the setting per voice), else -1 and each lane picks its own.
template <class DU, class Indices, class V>
HWY_INLINE V syncFrom(DU du, int shared, Indices source, V flag1, V flag2, V flag3, V flag4) {
    switch (shared) {
        case 0:
            return hn::Set(du, NO_SYNC);
        case 1:
            return flag1;
        case 2:
            return flag2;
        case 3:
            return flag3;
        case 4:
            return flag4;
        default:
            break;
    }
    const hn::RebindToSigned<DU> di;
    const auto is = [&](int k) { return hn::RebindMask(du, hn::Eq(source, hn::Set(di, k))); };
    V mask = hn::Set(du, NO_SYNC);
    mask = hn::IfThenElse(is(1), flag1, mask);
    mask = hn::IfThenElse(is(2), flag2, mask);
    mask = hn::IfThenElse(is(3), flag3, mask);
    return hn::IfThenElse(is(4), flag4, mask);
}

bool anySync(const SubtractiveLanes& s) {
    for (const SubtractiveLanes::Oscillators& o : s.oscillators) {
        for (int32_t source : o.syncSource) {
            if (source != 0) return true;
        }
    }
    return false;
}

// Oscillator j's sync source in lanes first..first+count-1 when they agree, else -1.
int sharedSource(const SubtractiveLanes& s, int j, size_t first, size_t count) {
    const int32_t* source = s.oscillators[j].syncSource + first;
    for (size_t k = 1; k < count; ++k) {
        if (source[k] != source[0]) return -1;
    }
    return source[0];
}

template <class D>
void renderVector(D d, SubtractiveLanes& s, size_t k, size_t active,
                  const SubtractiveFrames& frames, int count) {
    using DU = hn::RebindToUnsigned<D>;
    const DU du;
    OscillatorVectors<DU> o1(du, s.oscillators[0], k), o2(du, s.oscillators[1], k);
    OscillatorVectors<DU> o3(du, s.oscillators[2], k), o4(du, s.oscillators[3], k);
    FilterVectors<D> filter1(d, s.filters[0], k), filter2(d, s.filters[1], k);
    const auto level1 = hn::LoadU(d, s.oscillators[0].level + k);
    const auto level2 = hn::LoadU(d, s.oscillators[1].level + k);
    const auto level3 = hn::LoadU(d, s.oscillators[2].level + k);
    const auto level4 = hn::LoadU(d, s.oscillators[3].level + k);
    const auto centre = hn::Set(d, SUM_CENTRE);
    const auto centreA = hn::Mul(centre, hn::Add(level1, level2));
    const auto centreB = hn::Mul(centre, hn::Add(level3, level4));
    const auto routing = hn::LoadU(d, s.routing + k);
    const auto unrouted = hn::Sub(hn::Set(d, 1.0f), routing);
    const auto left1 = hn::LoadU(d, s.left1 + k), right1 = hn::LoadU(d, s.right1 + k);
    const auto left2 = hn::LoadU(d, s.left2 + k), right2 = hn::LoadU(d, s.right2 + k);
    // A silent oscillator's phase moves on as its steps would have moved it: nothing resets
    // it, and nothing else of it is computed.
    const uint32_t silent = s.silentOscillators;
    const auto skipped = hn::Set(du, static_cast<uint32_t>(SUB_STEPS * count));
    const auto skip = [&](OscillatorVectors<DU>& o, uint32_t bit) {
        if ((silent & bit) != 0) o.phase = hn::Add(o.phase, hn::Mul(o.increment, skipped));
    };
    skip(o1, 1u);
    skip(o2, 2u);
    skip(o3, 4u);
    skip(o4, 8u);
    const bool syncing = anySync(s);
    const int shared1 = sharedSource(s, 0, k, active), shared2 = sharedSource(s, 1, k, active);
    const int shared3 = sharedSource(s, 2, k, active), shared4 = sharedSource(s, 3, k, active);
    for (int i = 0; i < count; ++i) {
        auto sum1 = hn::Zero(d), sum2 = hn::Zero(d), sum3 = hn::Zero(d), sum4 = hn::Zero(d);
        for (int step = 0; step < SUB_STEPS; ++step) {
            if ((silent & 1u) == 0) sum1 = hn::Add(sum1, o1.step(d));
            if ((silent & 2u) == 0) sum2 = hn::Add(sum2, o2.step(d));
            if ((silent & 4u) == 0) sum3 = hn::Add(sum3, o3.step(d));
            if ((silent & 8u) == 0) sum4 = hn::Add(sum4, o4.step(d));
            // Without a sync in any lane every mask is "no reset" after the first step.
            if (syncing || (i == 0 && step == 0)) {
                const auto f1 = o1.halfCycle, f2 = o2.halfCycle;
                const auto f3 = o3.halfCycle, f4 = o4.halfCycle;
                o1.syncMask = syncFrom(du, shared1, o1.source, f1, f2, f3, f4);
                o2.syncMask = syncFrom(du, shared2, o2.source, f1, f2, f3, f4);
                o3.syncMask = syncFrom(du, shared3, o3.source, f1, f2, f3, f4);
                o4.syncMask = syncFrom(du, shared4, o4.source, f1, f2, f3, f4);
            }
        }
        const auto a = hn::Sub(hn::Add(hn::Mul(level1, sum1), hn::Mul(level2, sum2)), centreA);
        const auto b = hn::Sub(hn::Add(hn::Mul(level3, sum3), hn::Mul(level4, sum4)), centreB);
        const size_t at = static_cast<size_t>(i) * L + k;
        const auto amplitude = hn::LoadU(d, frames.amplitude + at);
        const auto modulation = hn::LoadU(d, frames.modulation + at);
        const auto y1 = filter1.step(d, hn::Add(a, hn::Mul(routing, b)), modulation);
        const auto y2 = filter2.step(d, hn::Add(b, hn::Mul(unrouted, y1)), modulation);
        hn::StoreU(hn::Mul(hn::Add(hn::Mul(y1, left1), hn::Mul(y2, left2)), amplitude), d,
                   frames.left + at);
        hn::StoreU(hn::Mul(hn::Add(hn::Mul(y1, right1), hn::Mul(y2, right2)), amplitude), d,
                   frames.right + at);
    }
    o1.store(du, s.oscillators[0], k);
    o2.store(du, s.oscillators[1], k);
    o3.store(du, s.oscillators[2], k);
    o4.store(du, s.oscillators[3], k);
    filter1.store(d, s.filters[0], k);
    filter2.store(d, s.filters[1], k);
}

// One voice costs about what a vector of them does: the widest vectors serve every count.
void renderLanes(SubtractiveLanes& s, int lanes, const SubtractiveFrames& frames, int count) {
    const hn::CappedTag<float, L> d;
    const size_t step = hn::Lanes(d);
    for (size_t k = 0; k < static_cast<size_t>(lanes); k += step) {
        const size_t active = std::min(step, static_cast<size_t>(lanes) - k);
        renderVector(d, s, k, active, frames, count);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(renderLanes);

void renderSubtractiveLanes(SubtractiveLanes& voices, int lanes, const SubtractiveFrames& frames,
                            int count) {
    if (lanes <= 0 || count <= 0) return;
    HWY_DYNAMIC_DISPATCH(renderLanes)(voices, lanes, frames, count);
}

}  // namespace lantern
#endif
