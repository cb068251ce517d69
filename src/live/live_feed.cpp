/*
 * Passes channel messages between threads through two single-producer queues. heard copies each
 * message to the control thread, and receive also queues it for the audio thread at frame 0.
 */
#include "live/live_feed.h"

#include <algorithm>

#include "live/midi_message.h"

namespace lantern {

bool LiveFeed::heard(std::span<const uint8_t> bytes, double seconds) {
    if (!channelMessage(bytes)) return false;
    HeardMessage message{seconds, static_cast<uint8_t>(bytes.size()), {}};
    std::copy(bytes.begin(), bytes.end(), message.bytes);
    heard_.push(message);
    return true;
}

void LiveFeed::receive(std::span<const uint8_t> bytes, double seconds) {
    if (!heard(bytes, seconds)) return;
    LiveMidiEvent event{0, static_cast<uint8_t>(bytes.size()), {}};
    std::copy(bytes.begin(), bytes.end(), event.bytes);
    toAudio_.push(event);
}

int LiveFeed::takeForCycle(std::span<LiveMidiEvent> events) {
    size_t taken = 0;
    // This stops when events is full, and the messages left over wait for the next cycle.
    while (taken < events.size() && toAudio_.pop(events[taken]))
        ++taken;
    return static_cast<int>(taken);
}

}  // namespace lantern
