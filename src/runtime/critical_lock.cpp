/*
 * Wraps a recursive mutex with a busy flag that tryEnter raises and leave clears.
 */
#include "runtime/critical_lock.h"

namespace lantern {

int CriticalLock::enter() {
    mutex_.lock();
    return 1;
}

int CriticalLock::leave() {
    mutex_.unlock();
    busy_.store(false, std::memory_order_relaxed);
    return 1;
}

int CriticalLock::tryEnter(bool exclusive) {
    if (!mutex_.try_lock()) return 0;
    // For the thread already holding the lock try_lock succeeds recursively, so only the busy flag
    // can refuse it here.
    if (exclusive && busy_.load(std::memory_order_relaxed)) {
        mutex_.unlock();
        return 0;
    }
    busy_.store(true, std::memory_order_relaxed);
    return 1;
}

}  // namespace lantern
