#include "runtime/float_mode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace lantern {

namespace {

// The control bits that flush denormals: on x86 MXCSR's flush-to-zero (bit 15) and
// denormals-are-zero (bit 6); on ARM64 FPCR's flush-to-zero (bit 24), which does both.
#if defined(__x86_64__) || defined(__i386__)
constexpr uint64_t FLUSH_DENORMALS = 0x8040;
#elif defined(__aarch64__)
constexpr uint64_t FLUSH_DENORMALS = uint64_t{1} << 24;
#else
constexpr uint64_t FLUSH_DENORMALS = 0;
#endif

}  // namespace

uint64_t floatControlWord() {
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#elif defined(__aarch64__)
    uint64_t word;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(word));
    return word;
#else
    return 0;
#endif
}

void setFloatControlWord(uint64_t word) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(static_cast<unsigned>(word));
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(word));
#else
    (void)word;
#endif
}

void setFloatMode() {
    setFloatControlWord(floatControlWord() | FLUSH_DENORMALS);
}

}  // namespace lantern
