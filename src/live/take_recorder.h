#pragma once

#include <vector>

#include "live/live_feed.h"
#include "song/event_chunk.h"

namespace lantern {

// Collects the messages of a live take for a standard MIDI file. Times count from the take's
// first message and are kept to the millisecond, the score's tick.
class TakeRecorder {
  public:
    static constexpr double SECONDS_PER_TICK = 0.001;

    void add(const HeardMessage& message);
    bool empty() const { return messages_.empty(); }
    size_t size() const { return messages_.size(); }

    // The take as a score at 120 beats per minute.
    EventChunk score() const;

  private:
    std::vector<HeardMessage> messages_;
};

}  // namespace lantern
