#include "runtime/float_mode.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

namespace lantern {

void setFloatMode() {
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

}  // namespace lantern
