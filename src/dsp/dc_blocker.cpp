#include "dsp/dc_blocker.h"

#include <algorithm>
#include <cstddef>
#include <numbers>

#include "dsp/stereo_frames.h"

#include "dsp/double_lanes_targets.h"  // must come before foreach_target.h

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/dc_blocker.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "dsp/double_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

// One lane group of blockers over frames `stride` floats apart. Every state value is a float,
// kept widened.
template <class D>
void runLanes(D d, DcBlocker* const* lanes, const float* in, float* out, size_t stride, int count,
              double r, double g) {
    using B = DcBlocker;
    hn::Vec<D> inputPrev = loadLanes(d, lanes, &B::inputPrev);
    hn::Vec<D> input = loadLanes(d, lanes, &B::input);
    hn::Vec<D> outputPrev = loadLanes(d, lanes, &B::outputPrev);
    hn::Vec<D> output = loadLanes(d, lanes, &B::output);
    const hn::Vec<D> pole = hn::Set(d, r), gain = hn::Set(d, g);
    for (int t = 0; t < count; ++t) {
        inputPrev = input;
        input = roundToFloat(d, hn::Mul(loadFrame(d, in, t, stride), gain));
        outputPrev = output;
        const hn::Vec<D> y = hn::Add(hn::Sub(input, inputPrev), hn::Mul(pole, outputPrev));
        output = roundToFloat(d, flushTinyLanes(d, y));
        storeFrame(d, output, out, t, stride);
    }
    storeLanes(d, inputPrev, lanes, &B::inputPrev);
    storeLanes(d, input, lanes, &B::input);
    storeLanes(d, outputPrev, lanes, &B::outputPrev);
    storeLanes(d, output, lanes, &B::output);
}

// `count` frames of `channels` interleaved samples; `in` and `out` may be the same frames.
void runFrames(DcBlocker* blockers, int channels, const float* in, float* out, int count, double r,
               double g) {
    const size_t stride = static_cast<size_t>(channels);
    withChannelTag(channels, [&](auto d) {
        forEachLaneGroup(d, blockers, channels, [&](DcBlocker* const* lanes, size_t first) {
            runLanes(d, lanes, in + first, out + first, stride, count, r, g);
        });
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(runFrames);

namespace {

// The pole moves in from 1 by the cutoff factor times 30 pi, as a float.
constexpr float THIRTY_PI = static_cast<float>(30.0 * std::numbers::pi);
static_assert(THIRTY_PI == 94.2477798f);

}  // namespace

void runDcBlockers(DcBlocker* blockers, const float* const* sources, float* const* destinations,
                   int channels, int count, float cutoffFactor, float gain) {
    if (count <= 0 || (channels != 1 && channels != 2)) return;
    const double r = 1.0 - static_cast<double>(cutoffFactor) * static_cast<double>(THIRTY_PI);
    const double g = r * gain;
    if (channels == 1) {
        HWY_STATIC_DISPATCH(runFrames)(blockers, 1, sources[0], destinations[0], count, r, g);
        return;
    }
    HWY_ALIGN float frames[2 * FRAME_CHUNK];
    for (int start = 0; start < count; start += FRAME_CHUNK) {
        const int n = std::min(FRAME_CHUNK, count - start);
        interleaveFrames(sources, start, n, frames);
        HWY_DYNAMIC_DISPATCH(runFrames)(blockers, 2, frames, frames, n, r, g);
        deinterleaveFrames(frames, n, destinations, start);
    }
}

}  // namespace lantern
#endif
