#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include <lantern/lantern.h>

#include "audio/audio_device.h"
#include "audio/level_trigger.h"
#include "audio/load_meters.h"
#include "audio/published_table.h"
#include "audio/render_epoch.h"
#include "audio/render_source.h"

namespace lantern {

struct AudioTap {
    lantern_TapCallback callback = nullptr;
    void* userValue = nullptr;
};

// The player's device: renders the attached source (the song), lets the host's taps and level
// triggers see the result, limits it to full scale, keeps the load meters and counts the
// reported position. While paused it plays silence and the position holds.
//
// The controlling thread changes what the render sees through the attach/set operations; each
// returns once the streaming thread can no longer reach what was replaced (at most one render
// later), so the caller may free it then. The render itself never waits for the controller.
class DirectSoundDevice : public AudioDevice {
  public:
    static constexpr size_t MAX_TAPS = LANTERN_MAX_TAPS;
    static constexpr size_t MAX_TRIGGERS = LANTERN_MAX_TRIGGERS;

    explicit DirectSoundDevice(std::unique_ptr<OutputBackend> backend, Options options = {});
    ~DirectSoundDevice() override;

    int render(float* buffer, int frames) override;
    bool awaitsFirstSource() const override {
        return source_.load(std::memory_order_acquire) == nullptr;
    }

    // Controlling thread.
    void attachSource(RenderSource* source);
    void setTaps(std::span<const AudioTap> taps);
    void setTriggers(std::span<LevelTrigger* const> triggers);
    // Sets the reported position; the render in progress, if any, does not add its frames to it.
    void setPosition(int64_t frames);
    // Holds the song where it is (the source, taps and triggers are not run) or lets it go on.
    void setPaused(bool paused) { paused_.store(paused, std::memory_order_release); }

    // Any thread.
    bool paused() const { return paused_.load(std::memory_order_acquire); }
    // Samples that were beyond full scale (or not a number) and were limited, since the start.
    int64_t clippedSamples() const { return clipped_.load(std::memory_order_relaxed); }
    int64_t position() const { return position_.load(std::memory_order_acquire); }
    float loadMeter(int index) const { return meters_.value(index); }

  private:
    void runTriggers(float* buffer, int frames, int64_t start);

    RenderEpoch epoch_;
    std::atomic<RenderSource*> source_{nullptr};
    PublishedTable<AudioTap, MAX_TAPS> taps_;
    PublishedTable<LevelTrigger*, MAX_TRIGGERS> triggers_;
    std::atomic<int64_t> position_{0};
    std::atomic<bool> paused_{false};
    std::atomic<int64_t> clipped_{0};
    int64_t continuedPosition_ = 0;  // streaming thread: where the last render ended
    bool sourceHeard_ = false;       // streaming thread: a source has rendered
    LoadMeters meters_;
};

}  // namespace lantern
