#include "audio/audio_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/capture_backend.h"
#include "audio/direct_sound_device.h"
#include "audio/looping_buffer.h"
#include "test_sources.h"

namespace lantern {
namespace {

using namespace std::chrono_literals;
using test::CountingSource;

constexpr int BLOCK = AudioDevice::BLOCK_FRAMES;

// A device streaming into a capture tape, with a source attached before the stream starts.
struct CapturedStream {
    std::shared_ptr<CaptureTape> tape = std::make_shared<CaptureTape>();
    DirectSoundDevice device{std::make_unique<CaptureBackend>(tape),
                             AudioDevice::Options{.realtimePriority = false}};

    explicit CapturedStream(RenderSource& source) {
        device.attachSource(&source);
        EXPECT_EQ(device.start(nullptr), AudioDevice::START_OK);
    }
    // Lets `blocks` more blocks through and waits until `total` are on the tape.
    void run(int blocks, size_t total) {
        tape->allowBlocks(blocks);
        ASSERT_TRUE(tape->waitForBlocks(total, 5s));
    }
};

TEST(LoopingBufferLength, DoublesFrom256UntilEightThousandAndTwoRenders) {
    EXPECT_EQ(AudioDevice::loopingBufferFrames(1024), 8192u);
    EXPECT_EQ(AudioDevice::loopingBufferFrames(128), 8192u);
    EXPECT_EQ(AudioDevice::loopingBufferFrames(8192), 16384u);
}

TEST(AudioStream, WritesEveryRenderedBlockInOrder) {
    CountingSource source;
    CapturedStream stream(source);
    stream.run(20, 20);
    stream.device.stop();
    const std::vector<float> written = stream.tape->samples();
    ASSERT_EQ(written.size(), 20u * BLOCK * 2);
    EXPECT_EQ(written, CountingSource::expected(0, 20 * BLOCK));
}

// A song that comes just after the stream has started is the first thing the output gets, not
// queued behind silence rendered while the device waited for it.
TEST(AudioStream, ASourceAttachedJustAfterTheStartIsWrittenFirst) {
    auto tape = std::make_shared<CaptureTape>();
    DirectSoundDevice device{std::make_unique<CaptureBackend>(tape),
                             AudioDevice::Options{.realtimePriority = false}};
    ASSERT_EQ(device.start(nullptr), AudioDevice::START_OK);
    std::this_thread::sleep_for(AudioDevice::FIRST_BLOCK_WAIT / 10);
    CountingSource source;
    device.attachSource(&source);
    tape->allowBlocks(3);
    ASSERT_TRUE(tape->waitForBlocks(3, 5s));
    device.stop();
    const std::vector<float> written = tape->samples();
    ASSERT_GE(written.size(), 3u * BLOCK * 2);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 3 * BLOCK * 2,
                           CountingSource::expected(0, 3 * BLOCK).begin()));
}

TEST(AudioStream, FailedLockDropsExactlyOneBlock) {
    CountingSource source;
    CapturedStream stream(source);
    stream.run(3, 3);
    stream.tape->failLocks(1);
    stream.run(3, 6);
    stream.device.stop();
    std::vector<float> expected = CountingSource::expected(0, 3 * BLOCK);
    const std::vector<float> after = CountingSource::expected(4 * BLOCK, 3 * BLOCK);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(stream.tape->samples(), expected);
}

// Holds the stream inside its third render until a stop has been asked for.
class StallingSource : public CountingSource {
  public:
    explicit StallingSource(const AudioDevice*& device) : device_(device) {}
    void render(float* out, int frames) override {
        CountingSource::render(out, frames);
        if (rendered.load() != 3) return;
        stalled.store(true);
        while (device_->threadState() != AudioDevice::THREAD_STOP_REQUESTED)
            std::this_thread::sleep_for(1ms);
    }
    std::atomic<bool> stalled{false};

  private:
    const AudioDevice*& device_;
};

TEST(AudioStream, StopDuringRenderWritesNothingMore) {
    const AudioDevice* device = nullptr;
    StallingSource source(device);
    CapturedStream stream(source);
    device = &stream.device;
    stream.tape->allowBlocks(100);
    while (!source.stalled.load())
        std::this_thread::sleep_for(1ms);
    stream.device.stop();
    EXPECT_EQ(stream.tape->blocks(), 2u);
    EXPECT_EQ(stream.device.threadState(), AudioDevice::THREAD_ENDED);
}

TEST(AudioStream, UnreadableCursorEndsTheThreadAndStopReturns) {
    CountingSource source;
    CapturedStream stream(source);
    stream.run(2, 2);
    stream.tape->failCursorReads();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (stream.device.threadState() != AudioDevice::THREAD_ENDED &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(stream.device.threadState(), AudioDevice::THREAD_ENDED);
    EXPECT_EQ(stream.device.stop(), 0);
    EXPECT_EQ(stream.tape->blocks(), 2u);
}

// A backend whose steps fail from a chosen one on, to check each start result.
class FailingBackend : public CaptureBackend {
  public:
    FailingBackend(int failingStep)
        : CaptureBackend(std::make_shared<CaptureTape>()), step_(failingStep) {}
    bool create() override { return step_ != 1 || fail("no output here"); }
    bool setExclusiveLevel(void*) override { return step_ != 2 || fail("no access"); }
    bool createLoopingBuffer(const OutputFormat& f, uint32_t bytes) override {
        return step_ != 3 ? CaptureBackend::createLoopingBuffer(f, bytes) : fail("no buffer");
    }
    bool playLooping() override { return step_ != 6 || fail("would not play"); }

  private:
    int step_;
};

TEST(AudioStream, FailedStartReportsTheStepAndStopReturns) {
    for (int step : {1, 2, 3, 6}) {
        AudioDevice device(std::make_unique<FailingBackend>(step));
        EXPECT_EQ(device.start(nullptr), step);
        EXPECT_FALSE(device.startFailure().empty());
        EXPECT_EQ(device.threadState(), AudioDevice::THREAD_ENDED);
        EXPECT_EQ(device.stop(), 0);  // there is no thread to wait for
    }
}

TEST(LoopingBuffer, RegionAcrossTheEndComesInTwoParts) {
    uint8_t base[64];
    const BufferRegion r = loopingRegion(base, 64, 48, 32);
    EXPECT_EQ(r.part1, base + 48);
    EXPECT_EQ(r.size1, 16u);
    EXPECT_EQ(r.part2, base);
    EXPECT_EQ(r.size2, 16u);
    const BufferRegion whole = loopingRegion(base, 64, 16, 32);
    EXPECT_EQ(whole.size1, 32u);
    EXPECT_EQ(whole.part2, nullptr);
}

// The player side plays only what was written, and the device always sees room when all of it
// has been played.
TEST(LoopingBuffer, PlaysWrittenBytesInOrderAndNeverAhead) {
    LoopingBuffer buffer;
    buffer.allocate(64);
    uint8_t out[128];
    EXPECT_EQ(buffer.play(out, 128), 0u);  // nothing queued: the first block is heard at once
    EXPECT_NE(buffer.playCursor(), 0u);    // drained: room for the block at 0
    BufferRegion r = buffer.lock(0, 16);
    for (int i = 0; i < 16; ++i)
        r.part1[i] = static_cast<uint8_t>(i + 1);
    buffer.commit(r);
    EXPECT_EQ(buffer.play(out, 128), 16u);
    EXPECT_EQ(out[15], 16);
    EXPECT_EQ(buffer.play(out, 128), 0u);
}

// What the device asks to drop is skipped, and only that: the next block written plays next.
TEST(LoopingBuffer, DroppedBytesAreSkippedAndWhatFollowsPlaysNext) {
    LoopingBuffer buffer;
    buffer.allocate(64);
    const auto write = [&](uint32_t offset, uint8_t value) {
        BufferRegion r = buffer.lock(offset, 16);
        std::fill(r.part1, r.part1 + r.size1, value);
        buffer.commit(r);
    };
    write(0, 1);
    write(16, 2);
    buffer.dropUnplayed();
    write(32, 3);
    uint8_t out[64] = {};
    EXPECT_EQ(buffer.play(out, 64), 16u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[15], 3);
}

}  // namespace
}  // namespace lantern
