#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "audio/audio_device.h"
#include "live/live_feed.h"
#include "live/live_output.h"
#include "live/live_synth.h"

namespace lantern {

// A live session on the audio device (SDL2, or the null clock): the streaming thread plays the
// feed's messages at the start of each of its renders. The device writes ahead of what is
// heard, so this path adds the device's own latency; JACK is the one for playing in time.
class DeviceLiveOutput : public LiveOutput {
  public:
    // Null with `failure` set when the device cannot start.
    static std::unique_ptr<DeviceLiveOutput> start(LiveSynth& synth, LiveFeed& feed,
                                                   std::unique_ptr<OutputBackend> backend,
                                                   std::string& failure);
    ~DeviceLiveOutput() override;

    void stop() override;
    bool lost(std::string& why) const override;
    float load() const override { return load_.load(std::memory_order_relaxed); }

  private:
    // The device whose streaming thread renders the synth.
    class Stream : public AudioDevice {
      public:
        Stream(DeviceLiveOutput& owner, std::unique_ptr<OutputBackend> backend)
            : AudioDevice(std::move(backend)), owner_(owner) {}
        ~Stream() override { AudioDevice::stop(); }
        int render(float* buffer, int frames) override { return owner_.render(buffer, frames); }

      private:
        DeviceLiveOutput& owner_;
    };

    static constexpr int CYCLE_EVENTS = 1024;
    static constexpr int PIECE_FRAMES = AudioDevice::BLOCK_FRAMES;

    DeviceLiveOutput(LiveSynth& synth, LiveFeed& feed) : synth_(synth), feed_(feed) {}
    int render(float* buffer, int frames);

    LiveSynth& synth_;
    LiveFeed& feed_;
    std::array<LiveMidiEvent, CYCLE_EVENTS> events_{};
    std::array<float, PIECE_FRAMES> left_{};
    std::array<float, PIECE_FRAMES> right_{};
    std::atomic<float> load_{0.0f};
    bool stopped_ = false;
    std::unique_ptr<Stream> stream_;  // last: it stops before the rest goes
};

}  // namespace lantern
