#include "dsp/level_follower.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/stereo_frames.h"

#include "dsp/double_lanes_targets.h"  // must come before foreach_target.h

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/level_follower.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "dsp/double_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

// Added to every rectified sample, so the level never reaches 0 and its square root stays
// defined; a float, widened.
constexpr float LEVEL_FLOOR = 1e-9f;
static_assert(LEVEL_FLOOR == 9.99999972e-10f);

// One lane group of followers over frames `stride` floats apart; `levels` holds their levels in
// double, as they stay through the whole block.
template <class D>
void runLanes(D d, LevelFollower* const* lanes, double* levels, const float* in, size_t stride,
              int count) {
    using F = LevelFollower;
    const hn::Vec<D> attack = loadLanes(d, lanes, &F::attack);
    const hn::Vec<D> release = loadLanes(d, lanes, &F::release);
    const hn::Vec<D> c = loadLanes(d, lanes, &F::rmsBlend);
    const hn::Vec<D> gain = loadLanes(d, lanes, &F::inputGain);
    const hn::Vec<D> floor = hn::Set(d, static_cast<double>(LEVEL_FLOOR));
    const hn::Vec<D> one = hn::Set(d, 1.0);
    hn::Vec<D> level = hn::LoadU(d, levels);
    for (int t = 0; t < count; ++t) {
        const hn::Vec<D> f = hn::Add(hn::Mul(gain, hn::Abs(loadFrame(d, in, t, stride))), floor);
        const hn::Vec<D> g = hn::Add(f, hn::Mul(hn::Mul(c, f), hn::Sub(f, one)));
        const hn::Vec<D> k = hn::IfThenElse(hn::Gt(g, level), attack, release);
        level = hn::Add(level, hn::Mul(k, hn::Sub(g, level)));
    }
    hn::StoreU(level, d, levels);
}

// `count` frames of `channels` interleaved samples.
void runFrames(LevelFollower* followers, double* levels, int channels, const float* in, int count) {
    const size_t stride = static_cast<size_t>(channels);
    withChannelTag(channels, [&](auto d) {
        forEachLaneGroup(d, followers, channels, [&](LevelFollower* const* lanes, size_t first) {
            runLanes(d, lanes, levels + first, in + first, stride, count);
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

float reading(const LevelFollower& follower) {
    const double stored = follower.level;
    const double c = follower.rmsBlend;
    return static_cast<float>(stored + (std::sqrt(stored) - stored) * c);
}

// The levels stay in double across chunks, so that a long block ends on the same float as a
// short one would.
void feed(LevelFollower* followers, const float* const* sources, int channels, int count) {
    if (count <= 0) return;
    HWY_ALIGN double levels[2] = {followers[0].level, channels == 2 ? followers[1].level : 0.0};
    if (channels == 1) {
        HWY_STATIC_DISPATCH(runFrames)(followers, levels, 1, sources[0], count);
    } else {
        HWY_ALIGN float frames[2 * FRAME_CHUNK];
        for (int start = 0; start < count; start += FRAME_CHUNK) {
            const int n = std::min(FRAME_CHUNK, count - start);
            interleaveFrames(sources, start, n, frames);
            HWY_DYNAMIC_DISPATCH(runFrames)(followers, levels, 2, frames, n);
        }
    }
    for (int c = 0; c < channels; ++c)
        followers[c].level = static_cast<float>(levels[c]);
}

}  // namespace

void runLevelFollowers(LevelFollower* followers, const float* const* sources, int channels,
                       int count, float* readings) {
    if (channels != 1 && channels != 2) return;
    feed(followers, sources, channels, count);
    for (int c = 0; c < channels; ++c)
        readings[c] = reading(followers[c]);
}

}  // namespace lantern
#endif
