/*
 * Replaces the program's global operator new and delete so that every allocation passes through
 * one function, which counts it. The count goes to the current thread's counter while that thread
 * has an AllocationCounter alive, and to a shared atomic count while an
 * AllThreadsAllocationCounter is alive. Memory comes from malloc, or from aligned_alloc for
 * over-aligned requests, and every delete form returns it with free. Each counter records the
 * count at its start and reports the difference, so allocations made before it do not count.
 */
#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Per thread, so a counter on the render thread ignores other threads.
thread_local bool counting = false;
thread_local size_t allocations = 0;
// Relaxed atomics suffice: only the totals matter, not the order relative to other memory.
std::atomic<bool> countingAllThreads{false};
std::atomic<size_t> allThreadsAllocations{0};

void* allocate(size_t bytes, size_t alignment) {
    if (counting) ++allocations;
    if (countingAllThreads.load(std::memory_order_relaxed))
        allThreadsAllocations.fetch_add(1, std::memory_order_relaxed);
    // new must return a distinct non-null pointer even for zero bytes, and malloc(0) may return
    // null.
    if (bytes == 0) bytes = 1;
    // The plain forms pass alignment 0, which always takes the malloc branch.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(bytes)
                  : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t bytes) {
    return allocate(bytes, 0);
}
void* operator new[](size_t bytes) {
    return allocate(bytes, 0);
}
void* operator new(size_t bytes, std::align_val_t a) {
    return allocate(bytes, static_cast<size_t>(a));
}
void* operator new[](size_t bytes, std::align_val_t a) {
    return allocate(bytes, static_cast<size_t>(a));
}
// The standard library's nothrow forms (std::stable_sort's buffer) must come from the same heap
// as the deletes below.
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return allocate(bytes, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept {
    return operator new(bytes, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace lantern::test {

// Saving the previous flag lets nested counters on one thread restore it when they end.
AllocationCounter::AllocationCounter() : start_(allocations), wasCounting_(counting) {
    counting = true;
}

AllocationCounter::~AllocationCounter() {
    counting = wasCounting_;
}

size_t AllocationCounter::count() const {
    return allocations - start_;
}

AllThreadsAllocationCounter::AllThreadsAllocationCounter()
    : start_(allThreadsAllocations.load(std::memory_order_relaxed)) {
    countingAllThreads.store(true, std::memory_order_relaxed);
}

AllThreadsAllocationCounter::~AllThreadsAllocationCounter() {
    countingAllThreads.store(false, std::memory_order_relaxed);
}

size_t AllThreadsAllocationCounter::count() const {
    return allThreadsAllocations.load(std::memory_order_relaxed) - start_;
}

}  // namespace lantern::test
