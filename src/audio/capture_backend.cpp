/*
 * Implements a test output whose play cursor is driven by a shared CaptureTape. The test grants
 * blocks, makes locks or cursor reads fail, and reads back every byte the device wrote. Each
 * unlock records the written region on the tape, advances the backend's own write offset and
 * spends one block of allowance. As a result, the device's waitForRoom finds room again only after
 * the test allows more.
 */
#include "audio/capture_backend.h"

#include "audio/looping_buffer.h"

#include <algorithm>
#include <cstring>

namespace lantern {

void CaptureTape::allowBlocks(int count) {
    std::lock_guard lock(mutex_);
    allowance_ += count;
}

void CaptureTape::failLocks(int count) {
    std::lock_guard lock(mutex_);
    lockFailures_ += count;
}

void CaptureTape::failCursorReads() {
    std::lock_guard lock(mutex_);
    cursorFails_ = true;
}

bool CaptureTape::waitForBlocks(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Each unlock notifies changed_, so the wait ends as soon as the count is reached.
    return changed_.wait_for(lock, timeout, [&] { return blocks_ >= count; });
}

size_t CaptureTape::blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

std::vector<float> CaptureTape::samples() const {
    std::lock_guard lock(mutex_);
    // Trailing bytes short of a whole float are left out.
    std::vector<float> out(bytes_.size() / sizeof(float));
    std::memcpy(out.data(), bytes_.data(), out.size() * sizeof(float));
    return out;
}

bool CaptureBackend::createLoopingBuffer(const OutputFormat&, uint32_t bytes) {
    buffer_ = AlignedArray<uint8_t>(bytes);
    return true;
}

// With allowance, everything written has been played: the cursor sits just behind the write
// position, which the device reads as a buffer with room. Without, it sits on the write
// position: nothing played since the last pass, no room.
bool CaptureBackend::readPlayCursor(uint32_t& play) {
    std::lock_guard lock(tape_->mutex_);
    if (tape_->cursorFails_) return fail("the capture's play cursor was made to fail");
    const auto size = static_cast<uint32_t>(buffer_.size());
    // Take a 65536-byte buffer with write offset 8192. With allowance, the cursor sits at 8191;
    // being behind the write position, it counts as 8191 + 65536 bytes ahead, more than any block
    // needs.
    play = tape_->allowance_ > 0 ? (writeOffset_ + size - 1) % size : writeOffset_;
    return true;
}

bool CaptureBackend::lock(uint32_t offset, uint32_t bytes, BufferRegion& region) {
    {
        std::lock_guard lock(tape_->mutex_);
        if (tape_->lockFailures_ > 0) {
            // One failure is spent per lock call.
            --tape_->lockFailures_;
            return fail("the capture's lock was made to fail");
        }
    }
    region = loopingRegion(buffer_.data(), static_cast<uint32_t>(buffer_.size()), offset, bytes);
    return true;
}

void CaptureBackend::unlock(const BufferRegion& region) {
    std::lock_guard lock(tape_->mutex_);
    tape_->bytes_.insert(tape_->bytes_.end(), region.part1, region.part1 + region.size1);
    if (region.part2 != nullptr)
        tape_->bytes_.insert(tape_->bytes_.end(), region.part2, region.part2 + region.size2);
    writeOffset_ =
        static_cast<uint32_t>((writeOffset_ + region.size1 + region.size2) % buffer_.size());
    ++tape_->blocks_;
    --tape_->allowance_;
    tape_->changed_.notify_all();
}

}  // namespace lantern
