#pragma once

#include <cstdint>

namespace lantern {

// Block operations through the portable SIMD layer. Buffers start on a 16-byte boundary and have
// room for `count` rounded up to a multiple of 4: the operations work in whole vectors of up to
// four floats and have no scalar tail.
// Source comes first, then destination. A count of 0 or less does nothing.
void blockCopy(const float* source, float* destination, int count);
void blockFill(float* destination, int count, float value);
void blockAdd(const float* source, float* destination, int count);
// destination = source * gain + destination
void blockAddScaled(const float* source, float* destination, int count, float gain);
// destination = (source - destination) * k + destination
void blockCrossfade(const float* source, float* destination, int count, float k);

// White noise in -amplitude..+amplitude from the caller's seed, written every `stride` floats.
void fillNoise(float* destination, int count, int stride, uint32_t* seed, float amplitude);

}  // namespace lantern
