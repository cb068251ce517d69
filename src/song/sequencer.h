#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"
#include "runtime/command_queue.h"
#include "runtime/memory.h"
#include "runtime/worker_pool.h"
#include "song/event_chunk.h"
#include "song/unit_types.h"

namespace lantern {

// One entry of the event list: the message and its time in seconds (the exact sample time
// / 44100 minus the caller's offset, not rounded to blocks).
struct EventListEntry {
    uint32_t message;
    float time;
};

// An event with its exact sample time.
struct ScheduledEvent {
    uint32_t message;
    int64_t sampleTime;
};

// The song at play time: the score's tracks, the unit tree, the play position and the fade.
// One thread renders; seek, setTempo, fadeOut, setLoop and extractEvents come from one
// controlling thread at a time, which may be the rendering thread itself.
//
// The render never waits for the controller. A control call from another thread becomes a
// command in a bounded queue that the render takes at the start of its next block (or of its
// next render call), in the order the calls were made; the call returns at once, and the
// getters answer as if the render had taken it already (position, end and fade gain as the
// command leaves them) until it has, then what the render publishes. A control call from the
// thread that renders applies at once, so a program that does both on one thread sees every
// call take effect where it made it, between two frames. The queue holds 256 commands; a
// controller that gets further ahead of the render waits for it to make room, so a song that
// no thread has rendered yet takes at most that many calls from others. Rendering moves to
// another thread only while no control call is made.
//
// Events are quantised to 128-frame blocks: a block covers song samples [position - 128,
// position) and, before it renders, receives every event whose sample time is <= position.
class Sequencer {
  public:
    // Decodes and validates a whole song (event chunk then "SPAT" unit tree); throws
    // SongFormatError naming the byte, and then nothing of the song is kept.
    static std::unique_ptr<Sequencer> load(std::span<const uint8_t> song,
                                           const UnitTypeTable& types = standardUnitTypes());
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Fills `frames` interleaved stereo frames. Rendering thread; never allocates, locks or
    // waits.
    void render(float* interleaved, int frames);

    // Moves the song to framesAt(seconds): all notes off, pitch bend, modulation wheel and
    // sustain of every channel back to rest, fade cancelled.
    void seek(float seconds);
    // trunc(44100 x seconds), clamped far inside 64 bits; NaN gives 0. Whoever keeps a position
    // beside the song's (the audio device) converts with this too, so that both agree.
    static int64_t framesAt(double seconds);
    // Plays faster (factor > 1) or slower, from the same place in the song. Factors that are
    // not positive finite numbers are ignored.
    void setTempo(float factor);
    // Fades to -60 dB in `seconds` (at once for 0 or less) and keeps falling; a fade already
    // running is left alone. Only a seek ends a fade.
    void fadeOut(float seconds);
    // Replaces `list` with every event in delivery order; returns the count. Leaves the song
    // at its start, as after seek(0).
    int extractEvents(std::vector<EventListEntry>& list, float timeOffset);
    // A looping song restarts in the block that delivers its last events. A song whose events
    // all fall at time 0 (or that has none) cannot loop and plays on once.
    void setLoop(bool loop);

    // Renders the channel strips on `threads` threads from now on: the rendering thread and
    // threads - 1 workers that start here (`prepareThread` as for WorkerPool). 1 renders on the
    // rendering thread alone. The sound is the same for every count. Call it while no thread
    // renders.
    void setThreads(int threads, void (*prepareThread)() = nullptr);

    // Applies the control calls made so far at once, for a song that no thread renders yet (one
    // being set up before it is handed to the thread that will render it).
    void applyPendingCalls();

    bool hasEnded() const;  // no event left to deliver
    float fadeGain() const;
    float tempoFactor() const;
    float lengthSeconds() const;  // last event tick x samples per tick / 44100
    int eventCount() const;
    bool looping() const;
    // End of the block being rendered, in song samples.
    int64_t position() const;

    // Every event with its exact sample time, in delivery order, from the song's start. Does
    // not touch the play state.
    std::vector<ScheduledEvent> scheduledEvents() const;

    Unit& root() { return *root_; }
    EngineContext& context() { return context_; }

    // What a writer needs to give the song back byte for byte: the score as stored and the
    // word after the unit tree's "SPAT".
    const EventChunk& score() const { return score_; }
    uint32_t unitTreeHeaderWord() const { return unitTreeHeaderWord_; }

  private:
    static constexpr size_t COMMAND_CAPACITY = 256;

    // A control call on its way to the render.
    struct Command {
        enum class Kind : uint8_t { SEEK, SET_TEMPO, FADE_OUT, SET_LOOP };
        Kind kind = Kind::SEEK;
        bool loop = false;
        float factor = 1.0f;          // the tempo factor, or the fade's gain per frame
        int64_t position = 0;         // where a seek goes, in song samples
        double samplesPerTick = 0.0;  // at the new tempo
        uint64_t sequence = 0;
    };

    Sequencer();

    bool canLoop() const;
    void seekToSample(int64_t position, bool cancelFade);
    void startBlock();
    void deliverDueEvents();
    void copyOut(float* interleaved, int frames);

    // Controlling thread.
    void expect(std::optional<int64_t> position, bool gainReset);
    void submit(Command command);
    bool commandsPending() const;
    bool endedAt(int64_t position) const;

    // Rendering thread.
    void takeCommands();
    void apply(const Command& command);
    void publishState();

    EngineContext context_;
    // Declared before the tree, so that the tree is gone before its workers.
    std::unique_ptr<WorkerPool> workers_;
    std::unique_ptr<Unit> root_;  // declared after the context: units are gone before it
    ProcessingUnit* processingRoot_ = nullptr;
    EventChunk score_;
    uint32_t unitTreeHeaderWord_ = 0;
    std::vector<EventTrack> tracks_;
    int totalEvents_ = 0;
    int32_t songTicks_ = 0;
    double secondsPerTick_ = 0.0;

    // The controller's side: the settings as its calls left them, and what the getters report
    // while the render has yet to take its commands.
    CommandQueue<Command, COMMAND_CAPACITY> commands_;
    uint64_t issued_ = 0;
    bool requestedLoop_ = false;
    bool requestedFade_ = false;
    float requestedTempo_ = 1.0f;
    double requestedSamplesPerTick_ = 0.0;
    std::optional<int64_t> expectedPosition_;
    bool expectedGainReset_ = false;

    // The render's side.
    std::atomic<std::thread::id> renderThread_{};
    uint64_t taken_ = 0;
    bool loop_ = false;
    int64_t nextEventTime_ = EventTrack::NO_EVENT;
    int64_t position_ = 0;
    float fadeGain_ = 1.0f;
    float fadeFactor_ = 1.0f;
    float tempoFactor_ = 1.0f;
    double samplesPerTick_ = 0.0;
    int framesLeft_ = 0;  // frames of the current block not yet copied out
    AlignedArray<float> blockLeft_;
    AlignedArray<float> blockRight_;

    // What the render publishes after each render call and each command it takes.
    std::atomic<uint64_t> publishedTaken_{0};
    std::atomic<int64_t> publishedPosition_{0};
    std::atomic<bool> publishedEnded_{false};
    std::atomic<float> publishedFadeGain_{1.0f};
};

}  // namespace lantern
