#include "dsp/biquad_lanes.h"

#include <algorithm>
#include <cstddef>

#include "dsp/stereo_frames.h"

// GCC 12 miscompiles the portable targets' code of the cascade when it packs their scalar
// operations into vectors itself (a stage's output comes out an ulp off, where clang and the
// explicit vector targets agree with the one-channel recurrence); the explicit targets lose
// nothing without that packing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

#include "dsp/double_lanes_targets.h"  // must come before foreach_target.h

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/biquad_lanes.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "dsp/double_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// One section of each lane, coefficients and state widened to double.
template <class D>
struct SectionLanes {
    hn::Vec<D> b0, b1, b2, a1, a2, z1, z2;
};

template <class D>
SectionLanes<D> loadSection(D d, BiquadSection* const* lanes) {
    using S = BiquadSection;
    return {loadLanes(d, lanes, &S::b0), loadLanes(d, lanes, &S::b1), loadLanes(d, lanes, &S::b2),
            loadLanes(d, lanes, &S::a1), loadLanes(d, lanes, &S::a2), loadLanes(d, lanes, &S::z1),
            loadLanes(d, lanes, &S::z2)};
}

// The state always holds float values, so it goes back unchanged.
template <class D>
void storeState(D d, const SectionLanes<D>& s, BiquadSection* const* lanes) {
    storeLanes(d, s.z1, lanes, &BiquadSection::z1);
    storeLanes(d, s.z2, lanes, &BiquadSection::z2);
}

// One sample of each lane. The input holds float values; so does the output, y rounded to float.
template <class D>
HWY_INLINE hn::Vec<D> stepSection(D d, SectionLanes<D>& s, hn::Vec<D> input) {
    const hn::Vec<D> x = flushTinyLanes(d, input);
    const hn::Vec<D> y = hn::Add(hn::Mul(s.b0, x), s.z1);
    s.z1 = roundToFloat(d, hn::Add(hn::Sub(hn::Mul(s.b1, x), hn::Mul(s.a1, y)), s.z2));
    s.z2 = roundToFloat(d, hn::Sub(hn::Mul(s.b2, x), hn::Mul(s.a2, y)));
    return roundToFloat(d, y);
}

// Steps the stages first..last, where stage k is at sample t - k: going from the last stage
// down, each stage hands on its output after the next one took its previous input.
template <int N, class D>
HWY_INLINE void stepStages(D d, SectionLanes<D>* s, hn::Vec<D>* pending, int t, int first, int last,
                           float* out, size_t stride) {
    for (int k = last; k >= first; --k) {
        const hn::Vec<D> y = stepSection(d, s[k], pending[k]);
        if (k == N - 1) {
            storeFrame(d, y, out, t - k, stride);
        } else {
            pending[k + 1] = y;
        }
    }
}

// A chain of sections is one long dependency per sample when each runs the whole block in
// turn. Skewed by one sample per stage, every stage of a step works on a value the stage before
// it made in the step before, so the stages' arithmetic overlaps in the processor. pending[k] is
// the next input of stage k.
template <int N, class D>
void runSeries(D d, SectionLanes<D>* s, const float* in, float* out, size_t stride, int count) {
    hn::Vec<D> pending[N];
    for (int k = 0; k < N; ++k)
        pending[k] = hn::Zero(d);
    int t = 0;
    for (; t < std::min(N - 1, count); ++t) {
        pending[0] = loadFrame(d, in, t, stride);
        stepStages<N>(d, s, pending, t, 0, t, out, stride);
    }
    for (; t < count; ++t) {
        pending[0] = loadFrame(d, in, t, stride);
        stepStages<N>(d, s, pending, t, 0, N - 1, out, stride);
    }
    for (; t < count + N - 1; ++t)
        stepStages<N>(d, s, pending, t, std::max(0, t - count + 1), std::min(t, N - 1), out,
                      stride);
}

// Sections side by side on the same input: independent, so each sample's work overlaps. The sum
// is taken in float, in section order.
template <int N, class D>
void runAdded(D d, SectionLanes<D>* s, const float* in, float* out, size_t stride, int count) {
    const hn::Rebind<float, D> df;
    for (int t = 0; t < count; ++t) {
        const hn::Vec<D> x = loadFrame(d, in, t, stride);
        auto sum = hn::LoadU(df, out + t * stride);
        for (int k = 0; k < N; ++k)
            sum = hn::Add(sum, narrow(d, stepSection(d, s[k], x)));
        hn::StoreU(sum, df, out + t * stride);
    }
}

template <int N, class D>
void runStages(D d, bool added, SectionLanes<D>* s, const float* in, float* out, size_t stride,
               int count) {
    if (added) {
        runAdded<N>(d, s, in, out, stride, count);
    } else {
        runSeries<N>(d, s, in, out, stride, count);
    }
}

template <class D>
void runLaneGroups(D d, const BiquadChannels& f, bool added, const float* in, float* out,
                   int count) {
    const size_t stride = static_cast<size_t>(f.channels);
    for (size_t first = 0; first < stride; first += hn::Lanes(d)) {
        SectionLanes<D> s[MAX_BIQUAD_SECTIONS];
        BiquadSection* lanes[MAX_BIQUAD_SECTIONS][MAX_CHANNEL_LANES] = {};
        for (int k = 0; k < f.stages; ++k) {
            for (size_t j = 0; j < hn::Lanes(d); ++j)
                lanes[k][j] = f.section[first + j][k];
            s[k] = loadSection(d, lanes[k]);
        }
        switch (f.stages) {
            case 1:
                runStages<1>(d, added, s, in + first, out + first, stride, count);
                break;
            case 2:
                runStages<2>(d, added, s, in + first, out + first, stride, count);
                break;
            case 3:
                runStages<3>(d, added, s, in + first, out + first, stride, count);
                break;
            default:
                runStages<4>(d, added, s, in + first, out + first, stride, count);
                break;
        }
        for (int k = 0; k < f.stages; ++k)
            storeState(d, s[k], lanes[k]);
    }
}

// `count` frames of f.channels interleaved samples; `in` and `out` may be the same frames.
void runFrames(const BiquadChannels& f, bool added, const float* in, float* out, int count) {
    withChannelTag(f.channels, [&](auto d) { runLaneGroups(d, f, added, in, out, count); });
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(runFrames);

namespace {

void runChannels(const BiquadChannels& f, bool added, const float* const* input,
                 float* const* output, int count) {
    if (f.stages < 1 || f.stages > MAX_BIQUAD_SECTIONS || count <= 0) return;
    if (f.channels != 1 && f.channels != 2) return;
    if (f.channels == 1) {
        HWY_STATIC_DISPATCH(runFrames)(f, added, input[0], output[0], count);
        return;
    }
    HWY_ALIGN float in[2 * FRAME_CHUNK];
    HWY_ALIGN float out[2 * FRAME_CHUNK];
    float* result = added ? out : in;
    for (int start = 0; start < count; start += FRAME_CHUNK) {
        const int n = std::min(FRAME_CHUNK, count - start);
        interleaveFrames(input, start, n, in);
        if (added) interleaveFrames(output, start, n, out);
        HWY_DYNAMIC_DISPATCH(runFrames)(f, added, in, result, n);
        deinterleaveFrames(result, n, output, start);
    }
}

}  // namespace

void runBiquadsInSeries(const BiquadChannels& filters, const float* const* input,
                        float* const* output, int count) {
    runChannels(filters, false, input, output, count);
}

void runBiquadsAdded(const BiquadChannels& filters, const float* const* input, float* const* output,
                     int count) {
    runChannels(filters, true, input, output, count);
}

}  // namespace lantern
#endif
