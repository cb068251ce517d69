#pragma once

#include <atomic>
#include <cstdint>

namespace lantern {

// Lets the controlling thread retire what the streaming thread may be using without the
// streaming thread ever waiting: the render marks its start and end, the controller first
// unpublishes an object and then waits for the render that was running, if any, to end. The
// next render can only find what is published now.
class RenderEpoch {
  public:
    // Streaming thread, around each render. Both are sequentially consistent so that a render
    // that has begun is seen by a controller that unpublished something after it.
    void enter() { count_.fetch_add(1, std::memory_order_seq_cst); }
    void leave() { count_.fetch_add(1, std::memory_order_seq_cst); }

    // Controlling thread: returns once the render in progress at the call, if any, has ended.
    // That takes at most one render.
    void waitForRenderInProgress() const;

  private:
    std::atomic<uint32_t> count_{0};  // odd while a render runs
};

}  // namespace lantern
