#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lantern {

// A bounded queue from one thread to one other, without locks or allocation: the producer
// never waits. What does not fit is dropped and counted, because a MIDI burst must never stall
// the thread that feeds the audio.
template <typename T, size_t CAPACITY>
class SpscQueue {
    static_assert((CAPACITY & (CAPACITY - 1)) == 0, "the capacity is a power of two");

  public:
    // Producer. False (and counted) when the queue is full.
    bool push(const T& item) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == CAPACITY) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        items_[tail % CAPACITY] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer. False when the queue is empty.
    bool pop(T& item) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        item = items_[head % CAPACITY];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::array<T, CAPACITY> items_{};
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
    std::atomic<int64_t> dropped_{0};
};

}  // namespace lantern
