/*
 * Waits, polling every 200 microseconds, until the count moves on from an odd value seen at the
 * call: that render has ended.
 */
#include "audio/render_epoch.h"

#include <chrono>
#include <thread>

namespace lantern {

void RenderEpoch::waitForRenderInProgress() const {
    const uint32_t seen = count_.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) return;
    while (count_.load(std::memory_order_seq_cst) == seen)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace lantern
