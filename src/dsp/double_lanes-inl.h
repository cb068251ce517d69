// Helpers of the code that runs one to two channels side by side as double lanes, one channel a
// lane: per-channel state in and out of vectors, and stereo frames (see stereo_frames.h) in and
// out of lanes. Included once per Highway target, after hwy/foreach_target.h, so it has no
// #pragma once: the guard below flips with every target.
#if defined(LANTERN_DSP_DOUBLE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef LANTERN_DSP_DOUBLE_LANES_INL_H_
#undef LANTERN_DSP_DOUBLE_LANES_INL_H_
#else
#define LANTERN_DSP_DOUBLE_LANES_INL_H_
#endif

#include <cstddef>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// A stereo pair at most: wider vectors would only carry empty lanes.
constexpr size_t MAX_CHANNEL_LANES = 2;
using PairTag = hn::CappedTag<double, MAX_CHANNEL_LANES>;
using SingleTag = hn::CappedTag<double, 1>;

// Calls run with the tag for `channels` lanes. One channel alone runs only in the copy compiled
// for every processor (a lane of a wider vector costs what a scalar does, and one copy of the
// loops is enough): callers reach it there with HWY_STATIC_DISPATCH.
template <class Run>
HWY_INLINE void withChannelTag(int channels, Run run) {
#if HWY_TARGET == HWY_STATIC_TARGET
    if (channels == 1) {
        run(SingleTag());
        return;
    }
#endif
    (void)channels;
    run(PairTag());
}

// Calls run(lanes, first) for each lane group of `channels` per-channel items, `first` being the
// group's first channel and lanes[j] pointing at items[first + j].
template <class D, class T, class Run>
HWY_INLINE void forEachLaneGroup(D d, T* items, int channels, Run run) {
    for (size_t first = 0; first < static_cast<size_t>(channels); first += hn::Lanes(d)) {
        T* lanes[MAX_CHANNEL_LANES] = {};
        for (size_t j = 0; j < hn::Lanes(d); ++j)
            lanes[j] = &items[first + j];
        run(lanes, first);
    }
}

// Lane j holds items[j]->*field, widened.
template <class D, class T>
hn::Vec<D> loadLanes(D d, T* const* items, float T::*field) {
    HWY_ALIGN double values[MAX_CHANNEL_LANES] = {};
    for (size_t j = 0; j < hn::Lanes(d); ++j)
        values[j] = items[j]->*field;
    return hn::Load(d, values);
}

// items[j]->*field takes lane j, rounded to float.
template <class D, class T>
void storeLanes(D d, hn::Vec<D> v, T* const* items, float T::*field) {
    HWY_ALIGN double values[MAX_CHANNEL_LANES];
    hn::Store(v, d, values);
    for (size_t j = 0; j < hn::Lanes(d); ++j)
        items[j]->*field = static_cast<float>(values[j]);
}

// Each lane rounded to float as a cast rounds it: beyond float's range to infinity, which is how
// an overflowing filter shows. Highway's portable targets saturate there instead, so they cast
// lane by lane.
template <class D>
HWY_INLINE hn::Vec<hn::Rebind<float, D>> narrow(D d, hn::Vec<D> v) {
    const hn::Rebind<float, D> df;
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    HWY_ALIGN double wide[MAX_CHANNEL_LANES];
    HWY_ALIGN float narrowed[MAX_CHANNEL_LANES];
    hn::Store(v, d, wide);
    for (size_t j = 0; j < hn::Lanes(d); ++j)
        narrowed[j] = static_cast<float>(wide[j]);
    return hn::Load(df, narrowed);
#else
    (void)d;
    return hn::DemoteTo(df, v);
#endif
}

// What storing as float and reading back gives.
template <class D>
HWY_INLINE hn::Vec<D> roundToFloat(D d, hn::Vec<D> v) {
    return hn::PromoteTo(d, narrow(d, v));
}

// flushTiny in every lane: magnitudes below ~1e-12 become 0.
template <class D>
HWY_INLINE hn::Vec<D> flushTinyLanes(D d, hn::Vec<D> x) {
    const hn::Vec<D> tiny = hn::Set(d, 1e-12);
    return hn::Sub(hn::Add(x, tiny), tiny);
}

// Frame t of frames that hold one sample of every channel, `stride` floats apart; `frames`
// points at the first channel of the lane group.
template <class D>
HWY_INLINE hn::Vec<D> loadFrame(D d, const float* frames, int t, size_t stride) {
    return hn::PromoteTo(d, hn::LoadU(hn::Rebind<float, D>(), frames + t * stride));
}

// Stores the lanes, which hold float values, into frame t.
template <class D>
HWY_INLINE void storeFrame(D d, hn::Vec<D> v, float* frames, int t, size_t stride) {
    hn::StoreU(narrow(d, v), hn::Rebind<float, D>(), frames + t * stride);
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#endif
