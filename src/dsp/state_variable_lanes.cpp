#include "dsp/state_variable_lanes.h"

#include <cstddef>

// Compiled once for each instruction set Highway targets; the best one the processor has is
// chosen on the first call. A lane is one filter, so an 8-wide vector (AVX2) runs eight filters
// for the cost of one, and the scalar target runs them one after the other. Processors with
// SSSE3 but not SSE4 (twenty years old) take the portable code, and AVX-512 takes the AVX2 code,
// which measured as fast: targets fewer keep the program small.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/state_variable_lanes.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// One vector of filters through the block. The states stay in registers for the whole block;
// the two steps per sample are those of stateVariableStep.
template <int TAP, class D>
void runVector(D d, StateVariableLanes& s, size_t first, float* frames, int count) {
    const auto f = hn::Load(d, s.f + first);
    const auto q = hn::Load(d, s.q + first);
    const auto gain = hn::Load(d, s.gain + first);
    auto low = hn::Load(d, s.low + first);
    auto band = hn::Load(d, s.band + first);
    float* frame = frames + first;
    for (int i = 0; i < count; ++i, frame += StateVariableLanes::LANES) {
        const auto x = hn::Load(d, frame);
        auto high = hn::Zero(d);
        for (int pass = 0; pass < 2; ++pass) {
            low = hn::Add(low, hn::Mul(f, band));
            high = hn::Sub(hn::Sub(x, low), hn::Mul(q, band));
            band = hn::Add(band, hn::Mul(f, high));
        }
        if constexpr (TAP == TAP_LOW) hn::Store(hn::Mul(gain, low), d, frame);
        if constexpr (TAP == TAP_HIGH) hn::Store(hn::Mul(gain, high), d, frame);
        if constexpr (TAP == TAP_BAND) hn::Store(hn::Mul(gain, band), d, frame);
        if constexpr (TAP == TAP_NOTCH) hn::Store(hn::Mul(gain, hn::Add(low, high)), d, frame);
    }
    hn::Store(low, d, s.low + first);
    hn::Store(band, d, s.band + first);
}

// A few filters cost what a full vector of them does, so every count runs in the widest
// vectors.
template <int TAP>
void runVectors(StateVariableLanes& s, int lanes, float* frames, int count) {
    const hn::CappedTag<float, StateVariableLanes::LANES> d;
    const size_t step = hn::Lanes(d);
    for (size_t first = 0; first < static_cast<size_t>(lanes); first += step)
        runVector<TAP>(d, s, first, frames, count);
}

void runLanes(int tap, StateVariableLanes& s, int lanes, float* frames, int count) {
    switch (tap) {
        case TAP_HIGH:
            return runVectors<TAP_HIGH>(s, lanes, frames, count);
        case TAP_BAND:
            return runVectors<TAP_BAND>(s, lanes, frames, count);
        case TAP_NOTCH:
            return runVectors<TAP_NOTCH>(s, lanes, frames, count);
        default:
            return runVectors<TAP_LOW>(s, lanes, frames, count);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(runLanes);

void runStateVariableLanes(StateVariableTap tap, StateVariableLanes& filters, int lanes,
                           float* frames, int count) {
    if (lanes <= 0 || count <= 0) return;
    HWY_DYNAMIC_DISPATCH(runLanes)(tap, filters, lanes, frames, count);
}

}  // namespace lantern
#endif
