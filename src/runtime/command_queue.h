#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lantern {

// A bounded first-in first-out queue between one producing thread and one consuming thread,
// without locks: the producer only writes the tail, the consumer only the head, and each slot
// is handed over by the release store of the index that passes it. Neither side ever waits or
// allocates, so the consumer may be the audio thread. CAPACITY must be a power of two.
template <typename T, size_t CAPACITY>
class CommandQueue {
    static_assert(CAPACITY > 0 && (CAPACITY & (CAPACITY - 1)) == 0,
                  "the capacity is a power of two, so the indices wrap with a mask");

  public:
    // Producer. False, leaving the queue as it was, when it holds CAPACITY entries already.
    bool push(const T& entry) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == CAPACITY) return false;
        slots_[tail & MASK] = entry;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer. False when the queue is empty.
    bool pop(T& entry) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        entry = slots_[head & MASK];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

  private:
    static constexpr uint64_t MASK = CAPACITY - 1;

    std::array<T, CAPACITY> slots_{};
    // On their own cache lines, so the two threads do not bounce one line between them.
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace lantern
