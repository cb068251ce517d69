#include "audio/direct_sound_device.h"

#include <algorithm>

#include "dsp/block_ops.h"
#include "dsp/full_scale.h"

namespace lantern {

DirectSoundDevice::DirectSoundDevice(std::unique_ptr<OutputBackend> backend, Options options)
    : AudioDevice(std::move(backend), options), meters_(monotonicNanos()) {}

// The stream must end before this class's part of the object goes, as the streaming thread
// calls render.
DirectSoundDevice::~DirectSoundDevice() {
    stop();
}

int DirectSoundDevice::render(float* buffer, int frames) {
    epoch_.enter();
    const uint64_t t0 = monotonicNanos();
    blockFill(buffer, frames * channelCount, 0.0f);
    if (paused_.load(std::memory_order_acquire)) {
        meters_.update(t0, monotonicNanos(), frames);
        epoch_.leave();
        return frames;
    }
    if (RenderSource* source = source_.load(std::memory_order_seq_cst)) {
        // What the output still holds is the silence rendered while no song was there: the
        // first song starts at once instead of behind it.
        if (!sourceHeard_) dropUnplayed();
        sourceHeard_ = true;
        source->render(buffer, frames);
        for (const AudioTap& tap : taps_.current())
            tap.callback(buffer, frames, tap.userValue);
    }
    int64_t start = position_.load(std::memory_order_acquire);
    runTriggers(buffer, frames, start);
    // Last, so that taps and triggers that change the audio are limited too.
    if (const int64_t clipped = clipToFullScale(buffer, int64_t{frames} * channelCount))
        clipped_.fetch_add(clipped, std::memory_order_relaxed);
    meters_.update(t0, monotonicNanos(), frames);
    // A position stored by the controller meanwhile wins over this render's advance.
    position_.compare_exchange_strong(start, start + frames, std::memory_order_acq_rel);
    continuedPosition_ = start + frames;
    epoch_.leave();
    return frames;
}

void DirectSoundDevice::runTriggers(float* buffer, int frames, int64_t start) {
    const bool jumped = start != continuedPosition_;
    for (LevelTrigger* trigger : triggers_.current()) {
        // After a seek or play a trigger waits at most one hold, however far back the
        // position went.
        if (jumped)
            trigger->nextAllowed = std::min(trigger->nextAllowed, start + holdFrames(*trigger));
        runLevelTrigger(*trigger, buffer, frames, start);
    }
}

void DirectSoundDevice::attachSource(RenderSource* source) {
    source_.store(source, std::memory_order_seq_cst);
    epoch_.waitForRenderInProgress();
}

void DirectSoundDevice::setTaps(std::span<const AudioTap> taps) {
    taps_.publish(taps, epoch_);
}

void DirectSoundDevice::setTriggers(std::span<LevelTrigger* const> triggers) {
    triggers_.publish(triggers, epoch_);
}

void DirectSoundDevice::setPosition(int64_t frames) {
    position_.store(frames, std::memory_order_release);
}

}  // namespace lantern
