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

}  // namespace lantern::test
