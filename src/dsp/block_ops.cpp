#include "dsp/block_ops.h"

#include <xmmintrin.h>

#include "dsp/random.h"

namespace lantern {

namespace {

int vectorCount(int count) {
    return count <= 0 ? 0 : (count + 3) / 4;
}

// Applies `op` to every aligned group of four floats.
template <typename Op>
void forEachVector(int count, Op op) {
    const int vectors = vectorCount(count);
    for (int v = 0; v < vectors; ++v)
        op(v * 4);
}

}  // namespace

void blockCopy(const float* source, float* destination, int count) {
    forEachVector(count, [&](int i) { _mm_store_ps(destination + i, _mm_load_ps(source + i)); });
}

void blockFill(float* destination, int count, float value) {
    const __m128 v = _mm_set1_ps(value);
    forEachVector(count, [&](int i) { _mm_store_ps(destination + i, v); });
}

void blockAdd(const float* source, float* destination, int count) {
    forEachVector(count, [&](int i) {
        _mm_store_ps(destination + i,
                     _mm_add_ps(_mm_load_ps(source + i), _mm_load_ps(destination + i)));
    });
}

void blockAddScaled(const float* source, float* destination, int count, float gain) {
    const __m128 g = _mm_set1_ps(gain);
    forEachVector(count, [&](int i) {
        __m128 product = _mm_mul_ps(_mm_load_ps(source + i), g);
        _mm_store_ps(destination + i, _mm_add_ps(product, _mm_load_ps(destination + i)));
    });
}

void blockCrossfade(const float* source, float* destination, int count, float k) {
    const __m128 kk = _mm_set1_ps(k);
    forEachVector(count, [&](int i) {
        __m128 d = _mm_load_ps(destination + i);
        __m128 difference = _mm_sub_ps(_mm_load_ps(source + i), d);
        _mm_store_ps(destination + i, _mm_add_ps(_mm_mul_ps(difference, kk), d));
    });
}

void fillNoise(float* destination, int count, int stride, uint32_t* seed, float amplitude) {
    const double scale = 2.0 * amplitude * DRAW_SCALE;
    uint32_t s = *seed;
    for (int i = 0; i < count; ++i)
        destination[i * stride] = static_cast<float>(drawWord(s) * scale - amplitude);
    *seed = s;
}

}  // namespace lantern
