#pragma once

#include <cstddef>
#include <cstdint>

namespace lantern {

// Stores `value` n times from dst upward.
inline void byteFill(void* dst, uint8_t value, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i)
        d[i] = value;
}

// Copies n bytes lowest address first; not for overlapping ranges with dst above src.
inline void byteCopy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
}

}  // namespace lantern
