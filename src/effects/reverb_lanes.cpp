#include "effects/reverb_lanes.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>

#include "dsp/render_block.h"
#include "dsp/signal_guard.h"

// Compiled once for each instruction set Highway targets; the best one the processor has is
// chosen on the first call. The combs take eight lanes at most so that a vector never mixes
// the two sides; AVX-512 would gain nothing, and SSSE3 takes the portable code.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "effects/reverb_lanes.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Zero and denormal values (all exponent bits clear) become 0, so that the recirculating
// buffers never slow down on denormal arithmetic.
template <class D, class V>
V flushDenormal(D d, V x) {
    return hn::IfThenZeroElse(hn::Lt(hn::Abs(x), hn::Set(d, FLT_MIN)), x);
}

// holdWithinCeiling lane by lane, NaN included: std::max(-C, x) gives -C for NaN and
// std::min(C, x) gives C. The x86 max and min instructions return their second operand when
// either is NaN, so max(x, -C) and min(x, C) are exactly those; other targets compare.
template <class D, class V>
V holdWithinCeiling(D d, V x) {
    const auto ceiling = hn::Set(d, LOOP_CEILING);
    const auto floor = hn::Neg(ceiling);
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
    return hn::Min(hn::Max(x, floor), ceiling);
#else
    const auto atLeastFloor = hn::IfThenElse(hn::Lt(floor, x), x, floor);
    return hn::IfThenElse(hn::Lt(atLeastFloor, ceiling), atLeastFloor, ceiling);
#endif
}

// All the combs through the block, in vectors of lanes that each belong to one side. The
// vectors run side by side in one sample loop: each comb's low-pass is a chain of dependent
// steps, and independent chains overlap in the processor. Their outputs go to `outputs`,
// RENDER_BLOCK frames of LANES floats.
template <class D>
void runCombLanes(D d, ReverbCombLanes& c, const float* const* inputs, float* outputs) {
    constexpr int32_t LANES = ReverbCombLanes::LANES;
    constexpr int32_t RING_MASK = ReverbCombLanes::FRAMES * LANES - 1;
    constexpr size_t WIDTH = hn::MaxLanes(D());
    constexpr size_t VECTORS = LANES / WIDTH;
    static_assert(ReverbCombLanes::PER_SIDE % WIDTH == 0, "a vector must not mix the sides");
    static_assert(LANES == 1 << 4);
    const hn::RebindToSigned<D> di;
    using V = hn::Vec<D>;
    using VI = hn::Vec<decltype(di)>;

    V feedback[VECTORS], damping1[VECTORS], damping2[VECTORS], store[VECTORS];
    VI read[VECTORS];
    const auto lastFrame = hn::Set(di, static_cast<int32_t>(ReverbCombLanes::FRAMES - 1));
    for (size_t v = 0; v < VECTORS; ++v) {
        const size_t first = v * WIDTH;
        feedback[v] = hn::LoadU(d, c.feedback + first);
        damping1[v] = hn::LoadU(d, c.damping1 + first);
        damping2[v] = hn::LoadU(d, c.damping2 + first);
        store[v] = hn::LoadU(d, c.store + first);
        // Lane k reads the frame its comb's length back, at slot k of that frame.
        const auto frame = hn::And(hn::Sub(hn::Set(di, static_cast<int32_t>(c.writeFrame)),
                                           hn::LoadU(di, c.length + first)),
                                   lastFrame);
        read[v] = hn::Add(hn::ShiftLeft<4>(frame), hn::Iota(di, static_cast<int32_t>(first)));
    }
    const auto step = hn::Set(di, LANES);
    const auto ringMask = hn::Set(di, RING_MASK);
    int32_t write = static_cast<int32_t>(c.writeFrame) * LANES;
    float* ring = c.ring.data();
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const V input[2] = {hn::Set(d, inputs[0][i]), hn::Set(d, inputs[1][i])};
        for (size_t v = 0; v < VECTORS; ++v) {
            const size_t first = v * WIDTH;
            const V y = flushDenormal(d, hn::GatherIndex(d, ring, read[v]));
            // Room sizes or dampings beyond their range make a comb grow; it is held at the
            // ceiling.
            store[v] = flushDenormal(
                d, holdWithinCeiling(
                       d, hn::Add(hn::Mul(y, damping2[v]), hn::Mul(store[v], damping1[v]))));
            const V fed =
                hn::Add(hn::Mul(store[v], feedback[v]), input[first / ReverbCombLanes::PER_SIDE]);
            hn::StoreU(holdWithinCeiling(d, fed), d, ring + write + first);
            hn::StoreU(y, d, outputs + i * LANES + first);
            read[v] = hn::And(hn::Add(read[v], step), ringMask);
        }
        write = (write + LANES) & RING_MASK;
    }
    for (size_t v = 0; v < VECTORS; ++v)
        hn::StoreU(store[v], d, c.store + v * WIDTH);
}

void runCombs(ReverbCombLanes& c, const float* const* inputs, float* const* sums) {
    constexpr int LANES = ReverbCombLanes::LANES;
    constexpr int PER_SIDE = ReverbCombLanes::PER_SIDE;
    const hn::CappedTag<float, PER_SIDE> d;
    HWY_ALIGN float outputs[RENDER_BLOCK * LANES];
    runCombLanes(d, c, inputs, outputs);
    c.writeFrame = (c.writeFrame + RENDER_BLOCK) & (ReverbCombLanes::FRAMES - 1);
    // Each side's comb outputs are added in the combs' order, so the sum rounds as it would
    // with the combs run one after the other.
    for (int side = 0; side < 2; ++side) {
        const float* frame = outputs + side * PER_SIDE;
        for (int i = 0; i < RENDER_BLOCK; ++i, frame += LANES) {
            float total = 0.0f;
            for (int k = 0; k < PER_SIDE; ++k)
                total += frame[k];
            sums[side][i] = total;
        }
    }
}

// An all-pass is longer than a block, so within a block it reads only what earlier blocks
// wrote: no sample waits on the one before, and the block runs in vector lanes, split where
// the ring wraps.
template <class D>
void allpassStep(D d, float feedback, float* line, float* x) {
    const auto b = flushDenormal(d, hn::LoadU(d, line));
    const auto in = hn::LoadU(d, x);
    hn::StoreU(hn::Add(hn::Mul(b, hn::Set(d, feedback)), in), d, line);
    hn::StoreU(hn::Sub(b, in), d, x);
}

void runAllpass(ReverbAllpass& allpass, float* signal) {
    const hn::ScalableTag<float> d;
    const hn::CappedTag<float, 1> one;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int done = 0;
    while (done < RENDER_BLOCK) {
        const int run = std::min(RENDER_BLOCK - done, allpass.length - allpass.position);
        float* line = allpass.buffer + allpass.position;
        float* x = signal + done;
        int i = 0;
        for (; i + lanes <= run; i += lanes)
            allpassStep(d, allpass.feedback, line + i, x + i);
        for (; i < run; ++i)
            allpassStep(one, allpass.feedback, line + i, x + i);
        allpass.position += run;
        if (allpass.position >= allpass.length) allpass.position = 0;
        done += run;
    }
}

void runAllpasses(ReverbAllpass* allpasses, int count, float* signal) {
    for (int k = 0; k < count; ++k)
        runAllpass(allpasses[k], signal);
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(runCombs);
HWY_EXPORT(runAllpasses);

void runReverbCombs(ReverbCombLanes& combs, const float* const* inputs, float* const* sums) {
    HWY_DYNAMIC_DISPATCH(runCombs)(combs, inputs, sums);
}

void runReverbAllpasses(ReverbAllpass* allpasses, int count, float* signal) {
    HWY_DYNAMIC_DISPATCH(runAllpasses)(allpasses, count, signal);
}

}  // namespace lantern
#endif
