#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <span>

#include "audio/render_epoch.h"

namespace lantern {

// A small table the controlling thread replaces while the streaming thread reads it: two copies,
// the render reads the published one for the whole of a render call, and the controller fills the
// other and publishes it. Since publish waits for the render in progress, the copy it fills next
// is never one a render still reads, and an entry taken out is never seen again once publish has
// returned.
template <typename T, size_t CAPACITY>
class PublishedTable {
  public:
    // Streaming thread, inside the epoch.
    std::span<const T> current() const {
        const int i = current_.load(std::memory_order_seq_cst);
        return {copies_[i].data(), counts_[i]};
    }

    // Controlling thread. At most CAPACITY entries.
    void publish(std::span<const T> entries, const RenderEpoch& epoch) {
        const int spare = 1 - current_.load(std::memory_order_relaxed);
        const size_t count = std::min(entries.size(), CAPACITY);
        std::copy_n(entries.begin(), count, copies_[spare].begin());
        counts_[spare] = count;
        current_.store(spare, std::memory_order_seq_cst);
        epoch.waitForRenderInProgress();
    }

  private:
    std::array<std::array<T, CAPACITY>, 2> copies_{};
    std::array<size_t, 2> counts_{};
    std::atomic<int> current_{0};
};

}  // namespace lantern
