#pragma once

// The instruction sets the code that runs channels as double lanes (double_lanes-inl.h) is
// compiled for; included before hwy/foreach_target.h. Each is compiled once per set and the best
// one the processor has is chosen on the first call. A lane is one channel: a 128-bit vector
// holds the two doubles of a stereo pair, so both channels cost what one did, and the scalar
// target runs them one after the other. On x86 every processor with SSSE3 (all since 2006 but
// a few older AMD ones, which take the portable code) takes the SSSE3 code: the newer sets
// would only carry the same two lanes in wider vectors, and each set compiled makes the program
// larger. ARM takes NEON (the scalable SVE vectors cannot be kept in arrays).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS \
    (HWY_SSE4 | HWY_AVX2 | HWY_AVX3 | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif

// Highway's WebAssembly vectors hold no doubles: the browser player, built for its one static
// target, takes Highway's portable code for these lanes instead.
#if defined(__wasm__) && defined(HWY_COMPILE_ONLY_STATIC)
#undef HWY_COMPILE_ONLY_STATIC
#define HWY_COMPILE_ONLY_EMU128
#endif
