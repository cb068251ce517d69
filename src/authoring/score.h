#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lantern {

// Event classes as the event chunk groups events: 0..15 a channel message whose status high
// nibble is the class, 16..143 a control change of controller class - 16.
constexpr int EVENT_CLASSES = 144;
constexpr int CONTROLLER_CLASS_BASE = 16;
constexpr int MIDI_CHANNELS = 16;

// One event of a score in the terms the event chunk stores: its tick, its class and its two
// data bytes (the bytes a class does not store are 0).
struct ScoreEvent {
    int32_t tick = 0;  // as the chunk decodes it: a signed running sum
    uint8_t eventClass = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;

    bool operator==(const ScoreEvent&) const = default;
};

// A song's score: timing and, per MIDI channel, the events in delivery order (by tick; events
// of one tick by class, then in their order within the class).
struct Score {
    double secondsPerTick = 0.0;
    float tempo = 120.0f;      // beats per minute, for tempo-synchronised units
    uint16_t channelMask = 0;  // channels that have a track, possibly empty
    std::array<std::vector<ScoreEvent>, MIDI_CHANNELS> channels;

    // Puts every channel's events into delivery order and marks channels with events present.
    void normalize();
    size_t eventCount() const;
};

// The status byte an event of this class is delivered with.
uint8_t statusOf(int channel, const ScoreEvent& event);
// Which data bytes the chunk stores for a class.
bool storesData1(int eventClass);
bool storesData2(int eventClass);

}  // namespace lantern
