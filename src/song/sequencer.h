#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"
#include "runtime/critical_lock.h"
#include "runtime/memory.h"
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
// The rendering thread calls render; seek, setTempo, fadeOut, setLoop and extractEvents come
// from a controlling thread at any time. One lock makes each block (event delivery and the
// tree's processing) exclusive with the control operations, which hold it only briefly, so a
// seek never meets a half-processed tree.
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

    // Fills `frames` interleaved stereo frames. Rendering thread; never allocates.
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
    Sequencer();

    int64_t sampleTime(int32_t tick) const;
    int64_t sampleTimeOf(const EventTrack& track, int32_t index) const;
    bool canLoop() const;
    void seekToSample(int64_t position, bool cancelFade);
    void startBlock();
    void deliverDueEvents();
    void copyOut(float* interleaved, int frames);

    EngineContext context_;
    std::unique_ptr<Unit> root_;  // declared after the context: units are gone before it
    ProcessingUnit* processingRoot_ = nullptr;
    EventChunk score_;
    uint32_t unitTreeHeaderWord_ = 0;
    std::vector<EventTrack> tracks_;
    int totalEvents_ = 0;

    mutable CriticalLock lock_;
    bool loop_ = false;
    int64_t nextEventTime_ = EventTrack::NO_EVENT;
    int32_t songTicks_ = 0;
    int64_t position_ = 0;
    float fadeGain_ = 1.0f;
    float fadeFactor_ = 1.0f;
    float tempoFactor_ = 1.0f;
    double secondsPerTick_ = 0.0;
    double samplesPerTick_ = 0.0;
    int framesLeft_ = 0;  // frames of the current block not yet copied out
    AlignedArray<float> blockLeft_;
    AlignedArray<float> blockRight_;
};

}  // namespace lantern
