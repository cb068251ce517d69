#pragma once

#include <atomic>
#include <mutex>

namespace lantern {

// The sequencer's recursive lock. The holder may enter again (a looping song restarts itself
// from inside its own locked dispatch); every enter is matched by one leave.
class CriticalLock {
  public:
    // Blocks until the calling thread holds the lock; returns 1.
    int enter();
    // Leaves once and clears the busy flag; returns 1.
    int leave();
    // Takes the lock without blocking. Returns 0 when another thread holds it, or when
    // `exclusive` is set and the busy flag is up (the lock is then left as it was). Otherwise
    // raises the busy flag and returns 1; the caller later calls leave().
    int tryEnter(bool exclusive);

    bool busy() const { return busy_.load(std::memory_order_relaxed); }

  private:
    std::recursive_mutex mutex_;
    std::atomic<bool> busy_{false};
};

// Scoped enter/leave.
class CriticalSection {
  public:
    explicit CriticalSection(CriticalLock& lock) : lock_(lock) { lock_.enter(); }
    ~CriticalSection() { lock_.leave(); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

  private:
    CriticalLock& lock_;
};

}  // namespace lantern
