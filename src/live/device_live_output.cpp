/*
 * Runs a LiveSynth on the audio device's streaming thread. start wraps the backend in a Stream
 * whose render calls back into render here, and returns null with the reason when the device will
 * not start. Each render cuts the device buffer into engine-block pieces, takes the feed's waiting
 * messages for each piece, and interleaves the synth's left and right output into the buffer.
 */
#include "live/device_live_output.h"

#include <algorithm>
#include <chrono>

namespace lantern {

DeviceLiveOutput::~DeviceLiveOutput() {
    stop();
}

std::unique_ptr<DeviceLiveOutput> DeviceLiveOutput::start(LiveSynth& synth, LiveFeed& feed,
                                                          std::unique_ptr<OutputBackend> backend,
                                                          std::string& failure) {
    std::unique_ptr<DeviceLiveOutput> output(new DeviceLiveOutput(synth, feed));
    output->stream_ = std::make_unique<Stream>(*output, std::move(backend));
    if (output->stream_->start(nullptr) != AudioDevice::START_OK) {
        failure = output->stream_->startFailure();
        return nullptr;
    }
    return output;
}

void DeviceLiveOutput::stop() {
    stopped_ = true;
    if (stream_) stream_->stop();
}

bool DeviceLiveOutput::lost(std::string& why) const {
    // A streaming thread that ended after stop was asked for is not reported as a loss.
    if (stopped_ || stream_->threadState() != AudioDevice::THREAD_ENDED) return false;
    why = "the audio device stopped while lantern was playing";
    return true;
}

int DeviceLiveOutput::render(float* buffer, int frames) {
    const auto began = std::chrono::steady_clock::now();
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, PIECE_FRAMES);
        const int count = feed_.takeForCycle(std::span(events_));
        synth_.process(std::span(events_.data(), static_cast<size_t>(count)), left_.data(),
                       right_.data(), n);
        for (int i = 0; i < n; ++i) {
            buffer[2 * (done + i)] = left_[static_cast<size_t>(i)];
            buffer[2 * (done + i) + 1] = right_[static_cast<size_t>(i)];
        }
        done += n;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    // Load is render time as a percentage of the time the buffer lasts: if a buffer lasts 10 ms
    // and rendering it took 2.5 ms, the load is 25.
    load_.store(static_cast<float>(100.0 * took.count() * AudioDevice::SAMPLE_RATE / frames),
                std::memory_order_relaxed);
    return frames;
}

}  // namespace lantern
