#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/output_backend.h"
#include "runtime/memory.h"

namespace lantern {

// What a capture backend recorded, and the test's hand on it. The tape outlives the backend, so
// a test can read it after the device is gone.
class CaptureTape {
  public:
    // The play cursor moves only while there is allowance: each written block uses one. A test
    // thereby lets the stream run for exactly as many blocks as it asks for.
    void allowBlocks(int count);
    // The next `count` locks fail.
    void failLocks(int count);
    // From now on the play cursor cannot be read.
    void failCursorReads();

    // Waits until at least `count` blocks are recorded; false on timeout.
    bool waitForBlocks(size_t count, std::chrono::milliseconds timeout) const;
    size_t blocks() const;
    // Every written byte, in the order written (which is the order played), as samples.
    std::vector<float> samples() const;

  private:
    friend class CaptureBackend;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<uint8_t> bytes_;
    size_t blocks_ = 0;
    int allowance_ = 0;
    int lockFailures_ = 0;
    bool cursorFails_ = false;
};

// For tests: a buffer that is played the moment a block is written into it, with every
// written byte recorded on the tape.
class CaptureBackend : public OutputBackend {
  public:
    explicit CaptureBackend(std::shared_ptr<CaptureTape> tape) : tape_(std::move(tape)) {}

    bool create() override { return true; }
    bool setExclusiveLevel(void*) override { return true; }
    bool createLoopingBuffer(const OutputFormat& format, uint32_t bytes) override;
    bool playLooping() override { return true; }
    bool readPlayCursor(uint32_t& play) override;
    bool lock(uint32_t offset, uint32_t bytes, BufferRegion& region) override;
    void unlock(const BufferRegion& region) override;
    void stop() override {}
    void release() override {}

  private:
    std::shared_ptr<CaptureTape> tape_;
    AlignedArray<uint8_t> buffer_;
    uint32_t writeOffset_ = 0;
};

}  // namespace lantern
