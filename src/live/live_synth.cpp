#include "live/live_synth.h"

#include <algorithm>
#include <cmath>

#include "audio/realtime_priority.h"
#include "live/midi_message.h"

namespace lantern {

namespace {

constexpr double SAMPLE_RATE = 44100.0;

}  // namespace

LiveSynth::LiveSynth(std::unique_ptr<Sequencer> song, bool withScore, bool loop, int threads)
    : withScore_(withScore), loop_(loop), threads_(threads), current_(std::move(song)) {
    prepare(*current_);
}

LiveSynth::~LiveSynth() {
    delete pending_.load();
    delete retired_.load();
}

// A silent score is one moved past its last event with looping off: the sequencer then delivers
// nothing while the tree keeps rendering.
void LiveSynth::prepare(Sequencer& song) const {
    song.setThreads(threads_, &requestRealtimePriorityForWorker);
    song.setLoop(withScore_ && loop_);
    if (!withScore_) song.seek(song.lengthSeconds() + 1.0f);
    song.applyPendingCalls();
}

void LiveSynth::replaceSong(std::unique_ptr<Sequencer> next) {
    prepare(*next);
    takeRetired();
    // A song sent earlier that the audio thread has not taken yet is never heard: free it.
    delete pending_.exchange(next.release(), std::memory_order_acq_rel);
}

std::unique_ptr<Sequencer> LiveSynth::takeRetired() {
    return std::unique_ptr<Sequencer>(retired_.exchange(nullptr, std::memory_order_acq_rel));
}

void LiveSynth::setTempo(float factor) {
    if (factor > 0.0f && factor < 1e6f) tempo_.store(factor, std::memory_order_relaxed);
}

void LiveSynth::process(std::span<const LiveMidiEvent> events, float* left, float* right,
                        int frames) {
    enqueue(events, frames);
    for (int done = 0; done < frames;) {
        if (blockFramesLeft_ == 0) renderBlock();
        const int n = std::min(frames - done, blockFramesLeft_);
        const float* from = block_.data() + 2 * (RENDER_BLOCK - blockFramesLeft_);
        for (int i = 0; i < n; ++i) {
            left[done + i] = from[2 * i];
            right[done + i] = from[2 * i + 1];
        }
        blockFramesLeft_ -= n;
        done += n;
    }
    inputFrames_ += frames;
}

// Gives every channel message of the cycle its absolute frame. Frames outside the cycle are
// clamped into it, and a message earlier than the one before it goes with that one, so the
// queue stays in time order whatever the host sends.
void LiveSynth::enqueue(std::span<const LiveMidiEvent> events, int frames) {
    for (const LiveMidiEvent& e : events) {
        const auto message = channelMessage(std::span(e.bytes, std::min<size_t>(e.size, 3)));
        if (!message) continue;
        if (queueCount_ == QUEUE_CAPACITY) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const int64_t frame =
            std::max(lastEventFrame_, inputFrames_ + std::clamp(e.frame, 0, frames - 1));
        lastEventFrame_ = frame;
        queue_[static_cast<size_t>((queueHead_ + queueCount_) % QUEUE_CAPACITY)] = {frame,
                                                                                    *message};
        ++queueCount_;
    }
}

// A block is rendered when the output reaches it, one block after the input did, so every
// message of its frames is already queued.
void LiveSynth::renderBlock() {
    takePendingSong();
    applyTempo();
    if (observer_ != nullptr) observer_->beforeBlock(*current_, fading_.get());
    deliverLiveEvents(renderedFrames_ + RENDER_BLOCK);
    current_->render(block_.data(), RENDER_BLOCK);
    if (fading_) mixCrossfade();
    if (withScore_ && !loop_) watchForTheEnd();
    renderedFrames_ += RENDER_BLOCK;
    blockFramesLeft_ = RENDER_BLOCK;
}

// Takes a new song only when the last crossfade is over and its song handed back, so the audio
// thread never holds more than two songs and never frees one.
void LiveSynth::takePendingSong() {
    if (fading_ || retired_.load(std::memory_order_acquire) != nullptr) return;
    Sequencer* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr) return;
    // The tempo first: a seek places the song at a sample position of its current tempo.
    if (withScore_) {
        if (appliedTempo_ != 1.0f) next->setTempo(appliedTempo_);
        next->seek(static_cast<float>(static_cast<double>(current_->position()) / SAMPLE_RATE));
    }
    for (uint32_t channel = 0; channel < 16; ++channel) {
        for (uint32_t key = 0; key < 128; ++key) {
            const uint8_t velocity = heldVelocity_[channel][key];
            if (velocity != 0)
                next->root().handleEvent(0x90 | channel | key << 8 | velocity << 16, 0);
        }
    }
    fading_ = std::move(current_);
    current_.reset(next);
    crossfadeDone_ = 0;
}

void LiveSynth::applyTempo() {
    const float tempo = tempo_.load(std::memory_order_relaxed);
    if (!withScore_ || tempo == appliedTempo_) return;
    current_->setTempo(tempo);
    appliedTempo_ = tempo;
}

void LiveSynth::deliverLiveEvents(int64_t blockEnd) {
    while (queueCount_ > 0 && queue_[static_cast<size_t>(queueHead_)].frame < blockEnd) {
        const uint32_t message = queue_[static_cast<size_t>(queueHead_)].message;
        current_->root().handleEvent(message, 0);
        trackHeldNote(message);
        queueHead_ = (queueHead_ + 1) % QUEUE_CAPACITY;
        --queueCount_;
    }
}

void LiveSynth::trackHeldNote(uint32_t message) {
    if (!isNoteOn(message) && !isNoteOff(message)) return;
    uint8_t& held = heldVelocity_[message & 0x0F][message >> 8 & 0x7F];
    const uint8_t velocity = isNoteOn(message) ? static_cast<uint8_t>(message >> 16 & 0x7F) : 0;
    const int change = (velocity != 0) - (held != 0);
    held = velocity;
    if (change != 0) heldCount_.fetch_add(change, std::memory_order_relaxed);
}

void LiveSynth::watchForTheEnd() {
    constexpr float QUIET = 1e-4f;
    const bool quiet =
        std::all_of(block_.begin(), block_.end(), [](float x) { return std::abs(x) <= QUIET; });
    quietFrames_ = quiet && current_->hasEnded() ? quietFrames_ + RENDER_BLOCK : 0;
    if (quietFrames_ >= static_cast<int64_t>(SAMPLE_RATE))
        scoreFinished_.store(true, std::memory_order_relaxed);
}

// Linear gains that sum to one, so a sound both songs make keeps its level through the swap.
void LiveSynth::mixCrossfade() {
    fading_->render(fadingBlock_.data(), RENDER_BLOCK);
    for (int i = 0; i < RENDER_BLOCK; ++i) {
        const float in =
            std::min(1.0f, static_cast<float>(crossfadeDone_ + i + 1) / CROSSFADE_FRAMES);
        for (int side = 0; side < 2; ++side) {
            float& out = block_[static_cast<size_t>(2 * i + side)];
            out = in * out + (1.0f - in) * fadingBlock_[static_cast<size_t>(2 * i + side)];
        }
    }
    crossfadeDone_ += RENDER_BLOCK;
    if (crossfadeDone_ >= CROSSFADE_FRAMES)
        retired_.store(fading_.release(), std::memory_order_release);
}

}  // namespace lantern
