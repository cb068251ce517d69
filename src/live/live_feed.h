#pragma once

#include <cstdint>
#include <span>

#include "live/live_synth.h"
#include "live/spsc_queue.h"

namespace lantern {

// A channel message as the control thread sees it: when it was received, in seconds on the
// session's clock, and its bytes.
struct HeardMessage {
    double seconds;
    uint8_t size;
    uint8_t bytes[3];
};

// The ways MIDI messages travel in a live session. A MIDI thread (the ALSA sequencer's) hands
// them to the audio thread, which plays them at its next engine block; whoever receives them
// (that thread, or the audio thread for JACK's own MIDI port) also reports them to the control
// thread, for the status line and the recorded take. Only channel messages travel; anything
// else is skipped here.
class LiveFeed {
  public:
    static constexpr size_t CAPACITY = 8192;

    // MIDI thread: a message received now, at `seconds`.
    void receive(std::span<const uint8_t> bytes, double seconds);
    // Audio thread: the messages the MIDI thread handed over, at frame 0 of the cycle, as many
    // as fit in `events`; returns how many.
    int takeForCycle(std::span<LiveMidiEvent> events);
    // Audio thread: reports a message it took from its own port. False when it is no channel
    // message.
    bool heard(std::span<const uint8_t> bytes, double seconds);
    // Control thread.
    bool nextHeard(HeardMessage& message) { return heard_.pop(message); }

    // Messages dropped because a queue was full.
    int64_t dropped() const { return toAudio_.dropped() + heard_.dropped(); }

  private:
    SpscQueue<LiveMidiEvent, CAPACITY> toAudio_;
    SpscQueue<HeardMessage, CAPACITY> heard_;
};

}  // namespace lantern
