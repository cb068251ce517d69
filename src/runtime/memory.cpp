#include "runtime/memory.h"

#include <cstring>

namespace lantern {

namespace {
constexpr size_t kAlignment = 16;
}

// Through the aligned operator new, so that tests that count the allocations of the render path
// see these as well.
void* allocAligned(size_t bytes) {
    // Round up so that the block is a whole number of aligned vectors; zero bytes still gives a
    // valid address that freeAligned accepts.
    size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    if (rounded == 0) rounded = kAlignment;
    void* p = ::operator new(rounded, std::align_val_t(kAlignment));
    std::memset(p, 0, rounded);
    return p;
}

void freeAligned(void* p) {
    if (p != nullptr) ::operator delete(p, std::align_val_t(kAlignment));
}

}  // namespace lantern
