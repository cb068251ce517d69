/*
 * Runs the audio output stream. start sets up the backend's looping buffer and launches streamLoop
 * on its own thread. That loop renders a block, waits until the play cursor has left the region
 * the block will overwrite, then copies the block in between the backend's lock and unlock.
 * threadState_ is shared with that thread, and stop changes it under wakeMutex_, so a sleeping
 * thread wakes at once.
 */
#include "audio/audio_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/realtime_priority.h"
#include "dsp/block_ops.h"
#include "runtime/byte_ops.h"
#include "runtime/float_mode.h"

namespace lantern {

AudioDevice::AudioDevice(std::unique_ptr<OutputBackend> backend, Options options)
    : backend_(std::move(backend)), options_(options) {}

AudioDevice::~AudioDevice() {
    stop();
}

uint32_t AudioDevice::loopingBufferFrames(int blockFrames) {
    uint32_t frames = 256;
    // For 1024-frame blocks the doubling stops at 8192 frames. A 5000-frame block needs 10000
    // frames, which gives 16384.
    while (frames < 8192 || frames < 2u * static_cast<uint32_t>(blockFrames))
        frames *= 2;
    return frames;
}

int AudioDevice::start(void* window) {
    if (stream_) stop();
    startFailure_.clear();
    stream_ = std::make_unique<StreamState>();
    stream_->renderBuffer = AlignedArray<float>(static_cast<size_t>(channelCount * blockFrames));

    const OutputFormat format{sampleRate, channelCount};
    const uint32_t bytes = loopingBufferFrames(blockFrames) * format.bytesPerFrame();
    if (!backend_->create()) return failStart(START_NO_OUTPUT);
    if (!backend_->setExclusiveLevel(window)) return failStart(START_NO_ACCESS);
    if (!backend_->createLoopingBuffer(format, bytes)) return failStart(START_NO_BUFFER);
    if (!backend_->playLooping()) return failStart(START_NO_PLAYBACK);
    stream_->bufferBytes = bytes;
    stream_->bytesPerSecond = format.bytesPerSecond();

    // This is set before the thread starts, so the thread's first checks already see RUNNING.
    threadState_.store(THREAD_RUNNING, std::memory_order_release);
    thread_ = std::thread(&AudioDevice::streamLoop, this);
    return START_OK;
}

// The objects made before the failure stay in place until stop releases them; no thread runs.
int AudioDevice::failStart(StartResult result) {
    startFailure_ = backend_->failure();
    return result;
}

int AudioDevice::stop() {
    if (!stream_) return 0;
    {
        std::lock_guard lock(wakeMutex_);
        int running = THREAD_RUNNING;
        // Only RUNNING becomes STOP_REQUESTED; a thread that already ended on its own stays ENDED.
        // Holding the mutex keeps the request from landing between a sleeper's check and its wait.
        threadState_.compare_exchange_strong(running, THREAD_STOP_REQUESTED);
    }
    wake_.notify_all();
    // No thread was started when start failed, but the backend objects made so far are still
    // released below.
    if (thread_.joinable()) thread_.join();
    backend_->stop();
    backend_->release();
    stream_.reset();
    return 0;
}

int AudioDevice::render(float* buffer, int frames) {
    blockFill(buffer, frames * channelCount, 0.0f);
    return 0;
}

void AudioDevice::streamLoop() {
    setFloatMode();
    if (options_.realtimePriority) requestRealtimePriority();
    StreamState& s = *stream_;
    const auto bytes = static_cast<uint32_t>(blockFrames * channelCount * sizeof(float));
    awaitFirstSource();
    while (threadState() != THREAD_ENDED) {
        render(s.renderBuffer.data(), blockFrames);
        // Example: with a 65536-byte buffer, write position 61440, an 8192-byte block and the
        // cursor at 100, ahead is 65636. That is short of 69632, so the thread waits until the
        // cursor has passed the block's whole region.
        if (!waitForRoom(s.writePosition + bytes)) break;
        BufferRegion region;
        // A block that cannot be locked is dropped; the next one goes to the same place.
        if (!backend_->lock(s.writePosition, bytes, region)) continue;
        byteCopy(region.part1, s.renderBuffer.data(), region.size1);
        if (region.part2 != nullptr)
            byteCopy(region.part2, reinterpret_cast<uint8_t*>(s.renderBuffer.data()) + region.size1,
                     region.size2);
        // The position moves by what was actually locked and wraps at the buffer's end.
        s.writePosition = (s.writePosition + region.size1 + region.size2) % s.bufferBytes;
        backend_->unlock(region);
    }
    threadState_.store(THREAD_ENDED, std::memory_order_release);
}

// The output asks for its first blocks at once: what it gets then is heard first.
void AudioDevice::awaitFirstSource() {
    const auto due = std::chrono::steady_clock::now() + FIRST_BLOCK_WAIT;
    while (awaitsFirstSource() && threadState() == THREAD_RUNNING &&
           std::chrono::steady_clock::now() < due)
        sleepUnlessStopped(1);
}

bool AudioDevice::waitForRoom(uint32_t target) {
    const StreamState& s = *stream_;
    for (;;) {
        if (threadState() == THREAD_STOP_REQUESTED) return false;
        uint32_t play = 0;
        // A cursor that cannot be read ends the stream; the output keeps its last contents.
        if (!backend_->readPlayCursor(play)) return false;
        uint64_t ahead = play;
        if (play < s.writePosition) ahead += s.bufferBytes;
        if (ahead >= target) return true;
        // The wait is one millisecond more than the missing bytes take to play, capped at
        // ROOM_POLL_MS. The thread therefore looks again within 4 ms however far behind the cursor
        // is.
        const double wait = 1.0 + std::trunc(1000.0 * static_cast<double>(target - ahead) /
                                             static_cast<double>(s.bytesPerSecond));
        sleepUnlessStopped(static_cast<int>(std::min(ROOM_POLL_MS, wait)));
    }
}

void AudioDevice::sleepUnlessStopped(int milliseconds) {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [&] { return threadState() == THREAD_STOP_REQUESTED; });
}

}  // namespace lantern
