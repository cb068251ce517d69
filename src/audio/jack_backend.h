#pragma once

#include "audio/jack_client.h"
#include "audio/looping_buffer.h"
#include "audio/output_backend.h"
#include "runtime/memory.h"

namespace lantern {

// The audio device's output through JACK: client "lantern" (or LANTERN_JACK_NAME) with ports
// out_left and out_right. Each process cycle plays the looping buffer out from the play cursor;
// when the device is late the cycle plays silence for what is missing. Once the server has
// gone the play cursor can no longer be read, which ends the device's streaming thread.
class JackBackend : public LoopingBufferBackend {
  public:
    bool create() override;
    bool setExclusiveLevel(void*) override { return true; }
    bool createLoopingBuffer(const OutputFormat& format, uint32_t bytes) override;
    bool playLooping() override;
    bool readPlayCursor(uint32_t& play) override;
    void stop() override { client_.close(); }
    void release() override { client_.close(); }

  private:
    // Frames copied out of the looping buffer at a time.
    static constexpr int PIECE_FRAMES = 1024;

    static void play(const JackCycle& cycle, void* self);
    void play(const JackCycle& cycle);

    JackClient client_;
    AlignedArray<float> piece_{2 * PIECE_FRAMES};
};

}  // namespace lantern
