#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "dsp/render_block.h"
#include "song/sequencer.h"

namespace lantern {

// One MIDI message of the host cycle being processed. `frame` counts from the cycle's first
// frame; `size` is how many of `bytes` hold the message (status first).
struct LiveMidiEvent {
    int frame;
    uint8_t size;
    uint8_t bytes[3];
};

// A song's synthesizer played from live MIDI in host cycles of any size (a JACK period, an LV2
// run, a device callback). Each message reaches the unit tree at the start of the 128-frame
// engine block that holds its frame, as the sequencer delivers the score, so a live take sounds
// exactly as an offline render of the same messages at those block starts. A block can only be
// rendered once every message of its frames is known, so the output lags the input by one
// engine block.
//
// process() runs on the audio thread and never allocates, locks or does I/O. The control
// thread swaps songs and sets the tempo through lock-free slots the audio thread reads at block
// starts.
class LiveSynth {
  public:
    static constexpr int LATENCY_FRAMES = RENDER_BLOCK;
    // A replaced song fades out while its successor fades in, over three blocks (8.7 ms).
    static constexpr int CROSSFADE_FRAMES = 3 * RENDER_BLOCK;
    // Messages waiting for their block; more than this within one cycle are dropped and
    // counted (a hundred times what a keyboard sends).
    static constexpr int QUEUE_CAPACITY = 4096;

    // With `withScore` the song's score plays under the live input, looping unless `loop` is
    // off; without it the score is silent and only the live input sounds. Every song renders
    // its channel strips on `threads` threads (Sequencer::setThreads), the workers at the
    // audio thread's real-time priority where the system allows it.
    LiveSynth(std::unique_ptr<Sequencer> song, bool withScore, bool loop = true, int threads = 1);
    ~LiveSynth();
    LiveSynth(const LiveSynth&) = delete;
    LiveSynth& operator=(const LiveSynth&) = delete;

    // Audio thread. `events` in frame order, frames within [0, frames); `frames` >= 1.
    void process(std::span<const LiveMidiEvent> events, float* left, float* right, int frames);

    // Control thread. The audio thread crossfades to `next` at its next block, at the score
    // position the current song has reached, and sends it the notes still held. Songs the audio
    // thread has let go of are freed here, never on the audio thread.
    void replaceSong(std::unique_ptr<Sequencer> next);
    // Control thread. The song a finished crossfade left behind, if any; a further swap waits
    // until it is taken (replaceSong takes it too).
    std::unique_ptr<Sequencer> takeRetired();
    // Control thread. Plays the score faster (factor > 1) or slower; other values are ignored.
    void setTempo(float factor);

    // Settings a host keeps in step with the songs themselves (a plugin's tempo and mix
    // controls). Called on the audio thread at every block start, after a new song is taken and
    // before anything renders, with the song playing and the one fading out (or null).
    class BlockObserver {
      public:
        virtual ~BlockObserver() = default;
        virtual void beforeBlock(Sequencer& playing, Sequencer* fadingOut) = 0;
    };
    // Before the first process(); the observer outlives the synth.
    void setBlockObserver(BlockObserver* observer) { observer_ = observer; }

    // Any thread: a score that does not loop has delivered its last event and the sound has
    // stayed below -80 dB for a second since.
    bool scoreFinished() const { return scoreFinished_.load(std::memory_order_relaxed); }
    // Any thread: messages dropped because the queue was full, and live notes now held.
    int64_t droppedEvents() const { return dropped_.load(std::memory_order_relaxed); }
    int heldNotes() const { return heldCount_.load(std::memory_order_relaxed); }

  private:
    struct TimedMessage {
        int64_t frame;  // in input frames since the start
        uint32_t message;
    };

    void prepare(Sequencer& song) const;
    void enqueue(std::span<const LiveMidiEvent> events, int frames);
    void renderBlock();
    void takePendingSong();
    void applyTempo();
    void deliverLiveEvents(int64_t blockEnd);
    void trackHeldNote(uint32_t message);
    void mixCrossfade();
    void watchForTheEnd();

    const bool withScore_;
    const bool loop_;
    const int threads_;
    std::unique_ptr<Sequencer> current_;
    std::unique_ptr<Sequencer> fading_;
    int crossfadeDone_ = 0;
    std::atomic<Sequencer*> pending_{nullptr};
    std::atomic<Sequencer*> retired_{nullptr};
    std::atomic<float> tempo_{1.0f};
    float appliedTempo_ = 1.0f;
    BlockObserver* observer_ = nullptr;

    int64_t inputFrames_ = 0;     // frames of input seen before the current cycle
    int64_t renderedFrames_ = 0;  // engine frames rendered
    int blockFramesLeft_ = LATENCY_FRAMES;
    std::array<float, 2 * RENDER_BLOCK> block_{};        // interleaved, the block being output
    std::array<float, 2 * RENDER_BLOCK> fadingBlock_{};  // the same block of the fading song

    std::array<TimedMessage, QUEUE_CAPACITY> queue_{};
    int queueHead_ = 0;
    int queueCount_ = 0;
    int64_t lastEventFrame_ = 0;
    std::atomic<int64_t> dropped_{0};

    int64_t quietFrames_ = 0;
    std::atomic<bool> scoreFinished_{false};

    std::array<std::array<uint8_t, 128>, 16> heldVelocity_{};  // 0 = not held
    std::atomic<int> heldCount_{0};
};

}  // namespace lantern
