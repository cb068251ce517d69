#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lantern {

// One event of the score: three MIDI bytes and the tick at which it falls.
struct SongEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t reserved = 0;  // the message's fourth byte; always 0 in a score
    int32_t tick = 0;

    // status | data1 << 8 | data2 << 16: the word the sequencer hands to the unit tree.
    uint32_t message() const {
        return status | static_cast<uint32_t>(data1) << 8 | static_cast<uint32_t>(data2) << 16 |
               static_cast<uint32_t>(reserved) << 24;
    }
    bool operator==(const SongEvent&) const = default;
};

// The chunk sorts every event into one of 144 classes: 8..15 are the channel messages by their
// status nibble (8 note off ... 14 pitch bend, 15 system), 16..143 are control changes of
// controller class - 16. Classes 0..7 would carry no MIDI status; a song holding them is
// rejected as damaged.
constexpr int EVENT_CLASSES = 144;
constexpr int FIRST_MESSAGE_CLASS = 8;
constexpr int FIRST_CONTROLLER_CLASS = 16;
constexpr int MIDI_CHANNELS = 16;

// The events of one channel and class, in the order the chunk stores them.
struct EventGroup {
    int eventClass = FIRST_MESSAGE_CLASS;
    std::vector<SongEvent> events;
    bool operator==(const EventGroup&) const = default;
};

// One channel's events with the delivery cursor of the sequencer.
struct EventTrack {
    static constexpr int64_t NO_EVENT = INT64_MAX;

    int channel = 0;
    std::vector<SongEvent> events;  // by tick; equal ticks keep their stored order
    int32_t nextIndex = 0;          // next event to deliver
    int64_t nextTime = NO_EVENT;    // its sample time; NO_EVENT once the track is finished

    int32_t eventCount() const { return static_cast<int32_t>(events.size()); }
};

// One channel's part of the score as the chunk stores it: groups in ascending class. A group
// may be empty: the chunk can mark a class as present with a count of 0, and keeping that
// lets a song be written back byte for byte.
struct ChannelScore {
    int channel = 0;
    std::vector<EventGroup> groups;

    // Sorts a channel's events into their classes, keeping their order within each class.
    // Control changes go to the controller classes; the bytes a class does not store are
    // dropped (a note off's velocity among them). Throws std::invalid_argument for an event
    // that is not a channel message of this channel or whose data bytes exceed 127.
    static ChannelScore fromEvents(int channel, std::span<const SongEvent> events);

    // The events in delivery order: by tick, and at equal ticks as stored (class by class, so
    // a note off comes before a note on of the same tick).
    EventTrack track() const;
    size_t eventCount() const;
    bool operator==(const ChannelScore&) const = default;
};

// The tempi a song may have, in beats per minute: wide enough for any music, narrow enough that
// tempo-synchronised units keep sensible delay times and rates.
inline constexpr float MIN_TEMPO_BPM = 1.0f;
inline constexpr float MAX_TEMPO_BPM = 10000.0f;
bool validTempo(float bpm);
// "the tempo must lie in 1 .. 10000 beats per minute", for messages.
std::string tempoRangeText();

// The decoded event chunk, complete enough to be encoded back to the same bytes.
struct EventChunk {
    double secondsPerTick = 0.0;
    float tempo = 120.0f;                // beats per minute, for tempo-synchronised units
    std::vector<ChannelScore> channels;  // ascending channel numbers: the chunk's channel mask

    size_t eventCount() const;
    bool operator==(const EventChunk&) const = default;
};

// Decodes the event chunk at the start of a song. Untrusted input: a chunk that does not fit
// its bytes, a header value no song can have or an event that is no MIDI message throws
// SongFormatError naming the byte. `chunkSize` receives the bytes the chunk takes (the unit
// tree's "SPAT" follows directly).
EventChunk decodeEventChunk(std::span<const uint8_t> bytes, size_t* chunkSize = nullptr);

// The exact inverse of decodeEventChunk. Throws std::invalid_argument for a chunk that could
// not be decoded back to itself (channels or classes out of order or range, an event that does
// not belong to its group).
std::vector<uint8_t> encodeEventChunk(const EventChunk& chunk);

}  // namespace lantern
