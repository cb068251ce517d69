#pragma once

// Debian's emscripten ships a C++ library older than std::bit_cast; its compiler has the builtin
// that later libraries implement it with. Included ahead of every source of the web build.
#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
