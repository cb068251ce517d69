#include "instruments/subtractive_lanes.h"

#include <cstddef>

#include "dsp/signal_guard.h"

// Compiled once for each instruction set Highway targets; the best one the processor has is
// chosen on the first call. A lane is one voice.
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

// std::clamp, std::min and std::max as the scalar voice computes them, NaN included.
template <class V>
HWY_INLINE V clampTo(V x, V lo, V hi) {
    return hn::IfThenElse(hn::Lt(x, lo), lo, hn::IfThenElse(hn::Lt(hi, x), hi, x));
}
template <class V>
HWY_INLINE V minOf(V a, V b) {
    return hn::IfThenElse(hn::Lt(b, a), b, a);
}
template <class V>
HWY_INLINE V holdWithinCeilingOf(V x, V ceiling, V floor) {
    const V atLeast = hn::IfThenElse(hn::Lt(floor, x), x, floor);
    return hn::IfThenElse(hn::Lt(atLeast, ceiling), atLeast, ceiling);
}

// a < b for unsigned lanes, through the signed comparison with the sign bits flipped.
template <class DU, class V>
HWY_INLINE auto below(DU du, V a, V b) {
    const hn::RebindToSigned<DU> di;
    const auto flip = hn::Set(du, SQUARE_MASK);
    return hn::RebindMask(
        du, hn::Lt(hn::BitCast(di, hn::Xor(a, flip)), hn::BitCast(di, hn::Xor(b, flip))));
}

// One resonant state-variable filter step of every lane with drive, offset and soft clipping.
// The damping grows with the band signal, which tames the resonance at high levels. A cutoff
// control below 0 (an envelope pulling it down) closes the filter: a negative coefficient would
// make it grow without bound. Negative damping still can, so the states are held within the
// ceiling.
template <class D>
HWY_INLINE hn::Vec<D> driveFilter(D d, SubtractiveLanes::Filters& f, size_t k, hn::Vec<D> x,
                                  hn::Vec<D> modulation) {
    const auto zero = hn::Zero(d);
    const auto one = hn::Set(d, 1.0f);
    const auto ceiling = hn::Set(d, LOOP_CEILING);
    const auto floor = hn::Set(d, -LOOP_CEILING);
    auto low = hn::LoadU(d, f.low + k);
    auto band = hn::LoadU(d, f.band + k);
    const auto c = clampTo(hn::Add(hn::LoadU(d, f.cutoffBase + k),
                                   hn::Mul(hn::LoadU(d, f.cutoffEnvelope + k), modulation)),
                           zero, one);
    const auto coefficient = hn::Mul(hn::Mul(c, c), c);
    const auto damping =
        minOf(hn::Add(hn::Add(hn::LoadU(d, f.dampingBase + k),
                              hn::Mul(hn::LoadU(d, f.dampingEnvelope + k), modulation)),
                      hn::Mul(hn::Mul(hn::LoadU(d, f.bandDamping + k), band), band)),
              one);
    low = holdWithinCeilingOf(hn::Add(low, hn::Mul(coefficient, band)), ceiling, floor);
    const auto high = hn::Sub(hn::Sub(x, low), hn::Mul(damping, band));
    band = holdWithinCeilingOf(hn::Add(band, hn::Mul(coefficient, high)), ceiling, floor);
    hn::StoreU(low, d, f.low + k);
    hn::StoreU(band, d, f.band + k);
    const auto mixed = hn::Add(hn::Add(hn::Mul(band, hn::LoadU(d, f.bandAmount + k)),
                                       hn::Mul(low, hn::LoadU(d, f.lowAmount + k))),
                               hn::Mul(high, hn::LoadU(d, f.highAmount + k)));
    const auto u = hn::Mul(hn::Sub(mixed, hn::LoadU(d, f.offset + k)), hn::LoadU(d, f.drive + k));
    const auto clipped =
        hn::Mul(hn::Sub(hn::Abs(hn::Add(u, one)), hn::Abs(hn::Sub(u, one))), hn::Set(d, 0.5f));
    return hn::Mul(clipped,
                   hn::Sub(hn::Set(d, 1.5f), hn::Mul(hn::Mul(hn::Set(d, 0.5f), clipped), clipped)));
}

// One step of oscillator j: its half-cycle flag for the sync, its new phase and the sub-sample
// its phase's top bits make in a float's mantissa.
template <class D>
HWY_INLINE hn::Vec<D> stepOscillator(D d, SubtractiveLanes::Oscillators& o, size_t k) {
    const hn::RebindToUnsigned<D> du;
    const auto phase = hn::LoadU(du, o.phase + k);
    const auto next = hn::Add(phase, hn::LoadU(du, o.increment + k));
    const auto crossed =
        hn::Ne(hn::And(hn::Xor(next, phase), hn::Set(du, SQUARE_MASK)), hn::Zero(du));
    hn::StoreU(hn::IfThenZeroElse(crossed, hn::Set(du, NO_SYNC)), du, o.halfCycle + k);
    const auto moved = hn::And(next, hn::LoadU(du, o.syncMask + k));
    hn::StoreU(moved, du, o.phase + k);
    const auto v = hn::IfThenZeroElse(below(du, moved, hn::LoadU(du, o.threshold + k)), moved);
    const auto bits =
        hn::Or(hn::And(v, hn::LoadU(du, o.waveMask + k)) >> hn::LoadU(du, o.waveShift + k),
               hn::Set(du, FLOAT_ONE_BITS));
    return hn::BitCast(d, bits);
}

// Each oscillator's sync mask for the next step: the flag of its source, or no reset.
template <class D>
HWY_INLINE void updateSync(D, SubtractiveLanes& s, size_t k) {
    const hn::RebindToUnsigned<D> du;
    const hn::RebindToSigned<D> di;
    for (SubtractiveLanes::Oscillators& o : s.oscillators) {
        const auto source = hn::LoadU(di, o.syncSource + k);
        auto mask = hn::Set(du, NO_SYNC);
        for (int from = 1; from <= SubtractiveLanes::OSCILLATORS; ++from) {
            const auto flag = hn::LoadU(du, s.oscillators[from - 1].halfCycle + k);
            mask =
                hn::IfThenElse(hn::RebindMask(du, hn::Eq(source, hn::Set(di, from))), flag, mask);
        }
        hn::StoreU(mask, du, o.syncMask + k);
    }
}

// A silent oscillator's phase moves on as its steps would have moved it: nothing resets it.
template <class D>
void skipSilentOscillators(D, SubtractiveLanes& s, size_t k, int count) {
    const hn::RebindToUnsigned<D> du;
    const auto steps = hn::Set(du, static_cast<uint32_t>(SUB_STEPS * count));
    for (int j = 0; j < SubtractiveLanes::OSCILLATORS; ++j) {
        if ((s.silentOscillators & (1u << j)) == 0) continue;
        SubtractiveLanes::Oscillators& o = s.oscillators[j];
        const auto moved = hn::Mul(hn::LoadU(du, o.increment + k), steps);
        hn::StoreU(hn::Add(hn::LoadU(du, o.phase + k), moved), du, o.phase + k);
    }
}

template <class D>
void renderVector(D d, SubtractiveLanes& s, size_t k, const SubtractiveFrames& frames, int count) {
    const auto level0 = hn::LoadU(d, s.oscillators[0].level + k);
    const auto level1 = hn::LoadU(d, s.oscillators[1].level + k);
    const auto level2 = hn::LoadU(d, s.oscillators[2].level + k);
    const auto level3 = hn::LoadU(d, s.oscillators[3].level + k);
    const auto centre = hn::Set(d, SUM_CENTRE);
    const auto centreA = hn::Mul(centre, hn::Add(level0, level1));
    const auto centreB = hn::Mul(centre, hn::Add(level2, level3));
    const auto routing = hn::LoadU(d, s.routing + k);
    const auto unrouted = hn::Sub(hn::Set(d, 1.0f), routing);
    const auto left1 = hn::LoadU(d, s.left1 + k), right1 = hn::LoadU(d, s.right1 + k);
    const auto left2 = hn::LoadU(d, s.left2 + k), right2 = hn::LoadU(d, s.right2 + k);
    const uint32_t silent = s.silentOscillators;
    skipSilentOscillators(d, s, k, count);
    for (int i = 0; i < count; ++i) {
        auto sum0 = hn::Zero(d), sum1 = hn::Zero(d), sum2 = hn::Zero(d), sum3 = hn::Zero(d);
        for (int step = 0; step < SUB_STEPS; ++step) {
            if ((silent & 1u) == 0) sum0 = hn::Add(sum0, stepOscillator(d, s.oscillators[0], k));
            if ((silent & 2u) == 0) sum1 = hn::Add(sum1, stepOscillator(d, s.oscillators[1], k));
            if ((silent & 4u) == 0) sum2 = hn::Add(sum2, stepOscillator(d, s.oscillators[2], k));
            if ((silent & 8u) == 0) sum3 = hn::Add(sum3, stepOscillator(d, s.oscillators[3], k));
            updateSync(d, s, k);
        }
        const auto a = hn::Sub(hn::Add(hn::Mul(level0, sum0), hn::Mul(level1, sum1)), centreA);
        const auto b = hn::Sub(hn::Add(hn::Mul(level2, sum2), hn::Mul(level3, sum3)), centreB);
        const size_t at = static_cast<size_t>(i) * L + k;
        const auto amplitude = hn::LoadU(d, frames.amplitude + at);
        const auto modulation = hn::LoadU(d, frames.modulation + at);
        const auto y1 =
            driveFilter(d, s.filters[0], k, hn::Add(a, hn::Mul(routing, b)), modulation);
        const auto y2 =
            driveFilter(d, s.filters[1], k, hn::Add(b, hn::Mul(unrouted, y1)), modulation);
        hn::StoreU(hn::Mul(hn::Add(hn::Mul(y1, left1), hn::Mul(y2, left2)), amplitude), d,
                   frames.left + at);
        hn::StoreU(hn::Mul(hn::Add(hn::Mul(y1, right1), hn::Mul(y2, right2)), amplitude), d,
                   frames.right + at);
    }
}

// A few voices run in short vectors, many in wide ones.
template <size_t WIDTH>
void renderVectorsOf(SubtractiveLanes& s, int lanes, const SubtractiveFrames& frames, int count) {
    const hn::CappedTag<float, WIDTH> d;
    for (size_t k = 0; k < static_cast<size_t>(lanes); k += hn::Lanes(d))
        renderVector(d, s, k, frames, count);
}

void renderLanes(SubtractiveLanes& s, int lanes, const SubtractiveFrames& frames, int count) {
    if (lanes <= 4) return renderVectorsOf<4>(s, lanes, frames, count);
    if (lanes <= 8) return renderVectorsOf<8>(s, lanes, frames, count);
    renderVectorsOf<L>(s, lanes, frames, count);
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
