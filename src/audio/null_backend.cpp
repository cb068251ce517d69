#include "audio/null_backend.h"

#include <algorithm>

namespace lantern {

bool NullBackend::createLoopingBuffer(const OutputFormat& format, uint32_t bytes) {
    format_ = format;
    buffer_.allocate(bytes);
    return true;
}

bool NullBackend::playLooping() {
    started_ = Clock::now();
    clockFrames_ = 0;
    return true;
}

// The clock plays what has been written; when the device is late the clock goes on without
// it, as a sound card plays silence, and the late block is played when it comes.
bool NullBackend::readPlayCursor(uint32_t& play) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_);
    const uint64_t due = static_cast<uint64_t>(elapsed.count()) * format_.sampleRate / 1000000000;
    const uint64_t frames = due - clockFrames_;
    clockFrames_ = due;
    const uint64_t frameBytes = format_.bytesPerFrame();
    buffer_.skip(static_cast<uint32_t>(std::min<uint64_t>(frames * frameBytes, buffer_.size())));
    play = buffer_.playCursor();
    return true;
}

}  // namespace lantern
