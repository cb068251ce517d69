#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/output_backend.h"
#include "runtime/memory.h"

namespace lantern {

// The record of an open stream.
struct StreamState {
    uint32_t writePosition = 0;  // byte offset in the looping buffer where the next block goes
    uint32_t bufferBytes = 0;
    uint32_t bytesPerSecond = 0;
    AlignedArray<float> renderBuffer;  // blockFrames interleaved frames, filled by render
};

// An audio output stream: a looping buffer that plays on its own and a streaming thread that
// renders 1024 frames at a time and copies them into the part of the buffer the play cursor has
// just left. A block written there is heard when the cursor comes round again, about seven
// blocks (163 ms) later. The base device renders silence; DirectSoundDevice renders a song.
class AudioDevice {
  public:
    enum ThreadState : int { THREAD_ENDED = 0, THREAD_RUNNING = 1, THREAD_STOP_REQUESTED = 2 };

    // What start() returns: 0, or the step that failed.
    enum StartResult : int {
        START_OK = 0,
        START_NO_OUTPUT = 1,    // the output object could not be created
        START_NO_ACCESS = 2,    // the exclusive level was refused
        START_NO_BUFFER = 3,    // the looping buffer could not be created
        START_NO_PLAYBACK = 6,  // the buffer would not play
    };

    struct Options {
        // Tests that run streams flat out on shared machines turn this off.
        bool realtimePriority = true;
    };

    static constexpr int SAMPLE_RATE = 44100;
    static constexpr int CHANNELS = 2;
    static constexpr int BLOCK_FRAMES = 1024;
    // How long the stream holds its first block back for a source to come (awaitsFirstSource).
    static constexpr std::chrono::milliseconds FIRST_BLOCK_WAIT{100};
    // The longest the stream sleeps between looks at the play cursor. An output that takes
    // blocks faster than real time (a sound server filling its buffer at the start) gets them
    // that fast, instead of one per block's duration.
    static constexpr double ROOM_POLL_MS = 4.0;

    explicit AudioDevice(std::unique_ptr<OutputBackend> backend, Options options);
    explicit AudioDevice(std::unique_ptr<OutputBackend> backend)
        : AudioDevice(std::move(backend), Options{}) {}
    virtual ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Opens the output on `window` (may be null) and starts the streaming thread.
    virtual int start(void* window);
    // Ends the streaming thread, stops and releases the output; returns 0. Waits at most for
    // the render in progress, and not at all when no thread runs.
    virtual int stop();
    // Fills `frames` interleaved frames; streaming thread only. The base renders silence.
    virtual int render(float* buffer, int frames);
    // Whether the stream should hold back its first block a moment (at most FIRST_BLOCK_WAIT):
    // silence queued ahead of a song that is about to come would only delay it.
    virtual bool awaitsFirstSource() const { return false; }

    // Looping buffer length for a render size: 256 frames doubled until it is at least 8192 and
    // at least two renders.
    static uint32_t loopingBufferFrames(int blockFrames);

    int threadState() const { return threadState_.load(std::memory_order_acquire); }
    // What went wrong in the last failed start, for the user.
    const std::string& startFailure() const { return startFailure_; }

    const int sampleRate = SAMPLE_RATE;
    const int channelCount = CHANNELS;
    const int blockFrames = BLOCK_FRAMES;

  protected:
    // Streaming thread, within render: the output skips what it holds but has not played yet,
    // so that this render is the next thing heard.
    void dropUnplayed() { backend_->dropUnplayed(); }

  private:
    int failStart(StartResult result);
    void streamLoop();
    // Waits until the region up to `target` has been played. False: the thread must leave.
    bool waitForRoom(uint32_t target);
    void sleepUnlessStopped(int milliseconds);
    void awaitFirstSource();

    std::unique_ptr<OutputBackend> backend_;
    Options options_;
    std::unique_ptr<StreamState> stream_;
    std::atomic<int> threadState_{THREAD_ENDED};
    std::thread thread_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::string startFailure_;
};

}  // namespace lantern
