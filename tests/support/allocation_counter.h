#pragma once

#include <cstddef>

namespace lantern::test {

// Counts heap allocations made by the current thread while it is alive. The test programs
// replace the global operator new, through which the engine's allocator also goes.
class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    size_t count() const;

  private:
    size_t start_;
    bool wasCounting_;
};

// Counts heap allocations made by any thread of the program while it is alive: for code that
// runs on threads of its own, such as the render's workers. One at a time.
class AllThreadsAllocationCounter {
  public:
    AllThreadsAllocationCounter();
    ~AllThreadsAllocationCounter();
    AllThreadsAllocationCounter(const AllThreadsAllocationCounter&) = delete;
    AllThreadsAllocationCounter& operator=(const AllThreadsAllocationCounter&) = delete;

    size_t count() const;

  private:
    size_t start_;
};

}  // namespace lantern::test
