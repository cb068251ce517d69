#include "dsp/block_ops.h"

#include "dsp/random.h"

// The block operations are compiled once for each instruction set Highway targets (SSE4, AVX2,
// AVX-512 on x86; NEON on ARM; a portable emulation everywhere) and the best one the processor
// has is chosen on the first call. They work on up to four floats at a time whatever the
// vector width, since callers only promise room for the count rounded up to four; each lane
// does the same float arithmetic, so every target gives the same bits.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/block_ops.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace lantern {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using Group = hn::CappedTag<float, 4>;

// The count rounded up to whole groups of four.
size_t paddedCount(int count) {
    return count <= 0 ? 0 : (static_cast<size_t>(count) + 3) & ~size_t{3};
}

// Applies `op` to every vector of the padded count; the buffers are 16-byte aligned.
template <typename Op>
void forEachVector(int count, Op op) {
    const Group d;
    const size_t end = paddedCount(count);
    for (size_t i = 0; i < end; i += hn::Lanes(d))
        op(d, i);
}

void copyBlock(const float* source, float* destination, int count) {
    forEachVector(
        count, [&](Group d, size_t i) { hn::Store(hn::Load(d, source + i), d, destination + i); });
}

void fillBlock(float* destination, int count, float value) {
    forEachVector(count,
                  [&](Group d, size_t i) { hn::Store(hn::Set(d, value), d, destination + i); });
}

void addBlock(const float* source, float* destination, int count) {
    forEachVector(count, [&](Group d, size_t i) {
        hn::Store(hn::Add(hn::Load(d, source + i), hn::Load(d, destination + i)), d,
                  destination + i);
    });
}

// Multiply, then add, rounding after each: no fused multiply-add, which would round once.
void addScaledBlock(const float* source, float* destination, int count, float gain) {
    forEachVector(count, [&](Group d, size_t i) {
        const auto product = hn::Mul(hn::Load(d, source + i), hn::Set(d, gain));
        hn::Store(hn::Add(product, hn::Load(d, destination + i)), d, destination + i);
    });
}

void crossfadeBlock(const float* source, float* destination, int count, float k) {
    forEachVector(count, [&](Group d, size_t i) {
        const auto target = hn::Load(d, destination + i);
        const auto difference = hn::Sub(hn::Load(d, source + i), target);
        hn::Store(hn::Add(hn::Mul(difference, hn::Set(d, k)), target), d, destination + i);
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace lantern
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lantern {

HWY_EXPORT(copyBlock);
HWY_EXPORT(fillBlock);
HWY_EXPORT(addBlock);
HWY_EXPORT(addScaledBlock);
HWY_EXPORT(crossfadeBlock);

void blockCopy(const float* source, float* destination, int count) {
    HWY_DYNAMIC_DISPATCH(copyBlock)(source, destination, count);
}

void blockFill(float* destination, int count, float value) {
    HWY_DYNAMIC_DISPATCH(fillBlock)(destination, count, value);
}

void blockAdd(const float* source, float* destination, int count) {
    HWY_DYNAMIC_DISPATCH(addBlock)(source, destination, count);
}

void blockAddScaled(const float* source, float* destination, int count, float gain) {
    HWY_DYNAMIC_DISPATCH(addScaledBlock)(source, destination, count, gain);
}

void blockCrossfade(const float* source, float* destination, int count, float k) {
    HWY_DYNAMIC_DISPATCH(crossfadeBlock)(source, destination, count, k);
}

void fillNoise(float* destination, int count, int stride, uint32_t* seed, float amplitude) {
    const double scale = 2.0 * amplitude * DRAW_SCALE;
    uint32_t s = *seed;
    for (int i = 0; i < count; ++i)
        destination[i * stride] = static_cast<float>(drawWord(s) * scale - amplitude);
    *seed = s;
}

}  // namespace lantern
#endif
