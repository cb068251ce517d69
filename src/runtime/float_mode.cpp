#include "runtime/float_mode.h"

#if !defined(__EMSCRIPTEN__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace lantern {

void setFloatMode() {
#if defined(__EMSCRIPTEN__)
    // WebAssembly has no floating-point modes: denormals stay, and flushTiny keeps the engine's
    // recursive states away from them as it does everywhere.
#else
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#endif
}

}  // namespace lantern
