#pragma once

#include <atomic>
#include <cstdint>

#include "audio/looping_buffer.h"
#include "audio/output_backend.h"

namespace lantern {

// The system's default output through SDL2. SDL's audio thread calls back for each period and
// the callback plays the looping buffer out from the play cursor; SDL converts the stream when
// the device runs at another rate or format.
class SdlBackend : public LoopingBufferBackend {
  public:
    // Frames SDL asks for per callback: one device render, so the cursor moves in whole blocks.
    static constexpr int PERIOD_FRAMES = 1024;
    // Server-side buffering asked of PulseAudio unless the user set PULSE_LATENCY_MSEC: enough to
    // ride out a stall of the whole machine (virtual machines pause for up to ~150 ms) without a
    // dropout, while a pause or seek is still heard within half a second.
    static constexpr const char* PULSE_LATENCY = "300";
    // How long a callback waits for the device to write a late block before it plays silence.
    static constexpr int LATE_BLOCK_WAIT_MS = 100;

    ~SdlBackend() override;

    bool create() override;
    bool setExclusiveLevel(void* window) override;
    bool createLoopingBuffer(const OutputFormat& format, uint32_t bytes) override;
    bool playLooping() override;
    bool readPlayCursor(uint32_t& play) override;
    void stop() override;
    void release() override;

  private:
    static void fill(void* self, uint8_t* stream, int length);
    void fill(uint8_t* stream, uint32_t length);

    uint32_t device_ = 0;
    bool initialized_ = false;
    std::atomic<bool> stopping_{false};
};

}  // namespace lantern
