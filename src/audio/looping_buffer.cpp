#include "audio/looping_buffer.h"

#include <algorithm>
#include <cstring>

namespace lantern {

void LoopingBuffer::allocate(uint32_t bytes) {
    data_ = AlignedArray<uint8_t>(bytes);
    size_ = bytes;
    played_.store(0, std::memory_order_relaxed);
    dropBefore_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_release);
}

uint32_t LoopingBuffer::playCursor() const {
    uint64_t played = played_.load(std::memory_order_acquire);
    const uint64_t written = written_.load(std::memory_order_acquire);
    // A cursor alone cannot tell a drained buffer from a full one; since everything written has
    // been played, show the cursor just behind the write position, where the device sees room.
    if (played == written) played -= 1;
    return static_cast<uint32_t>(played % size_);
}

BufferRegion loopingRegion(uint8_t* base, uint32_t size, uint32_t offset, uint32_t bytes) {
    BufferRegion region;
    offset %= size;
    bytes = std::min(bytes, size);
    region.part1 = base + offset;
    region.size1 = std::min(bytes, size - offset);
    if (region.size1 < bytes) {
        region.part2 = base;
        region.size2 = bytes - region.size1;
    }
    return region;
}

BufferRegion LoopingBuffer::lock(uint32_t offset, uint32_t bytes) {
    return loopingRegion(data_.data(), size_, offset, bytes);
}

void LoopingBuffer::commit(const BufferRegion& region) {
    written_.fetch_add(region.size1 + region.size2, std::memory_order_acq_rel);
}

void LoopingBuffer::dropUnplayed() {
    dropBefore_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
}

// Only the player side moves the play position: a drop the device asked for takes effect here.
uint32_t LoopingBuffer::playable(uint32_t wanted) {
    const uint64_t written = written_.load(std::memory_order_acquire);
    uint64_t played = played_.load(std::memory_order_relaxed);
    const uint64_t dropBefore = dropBefore_.load(std::memory_order_acquire);
    if (played < dropBefore) {
        played = dropBefore;
        played_.store(played, std::memory_order_release);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(wanted, written - played));
}

uint32_t LoopingBuffer::play(uint8_t* out, uint32_t bytes) {
    const uint32_t count = playable(bytes);
    const uint32_t start = static_cast<uint32_t>(played_.load(std::memory_order_relaxed) % size_);
    const uint32_t first = std::min(count, size_ - start);
    std::memcpy(out, data_.data() + start, first);
    std::memcpy(out + first, data_.data(), count - first);
    played_.fetch_add(count, std::memory_order_acq_rel);
    return count;
}

uint32_t LoopingBuffer::skip(uint32_t bytes) {
    const uint32_t count = playable(bytes);
    played_.fetch_add(count, std::memory_order_acq_rel);
    return count;
}

}  // namespace lantern
