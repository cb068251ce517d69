/*
 * Collects heard messages and turns them into a score chunk with one channel score per channel
 * used, timing each event from the first message.
 */
#include "live/take_recorder.h"

#include <algorithm>
#include <cmath>

namespace lantern {

void TakeRecorder::add(const HeardMessage& message) {
    messages_.push_back(message);
}

EventChunk TakeRecorder::score() const {
    std::vector<SongEvent> byChannel[MIDI_CHANNELS];
    for (const HeardMessage& m : messages_) {
        // The max keeps a message stamped earlier than the first one at tick zero.
        const double sinceFirst = std::max(0.0, m.seconds - messages_.front().seconds);
        const auto tick = static_cast<int32_t>(std::lround(sinceFirst / SECONDS_PER_TICK));
        // Program change and channel pressure carry one data byte, so their second data byte is
        // zero.
        const uint8_t data2 = m.size > 2 ? m.bytes[2] : 0;
        byChannel[m.bytes[0] & 0x0F].push_back({m.bytes[0], m.bytes[1], data2, 0, tick});
    }
    EventChunk chunk;
    chunk.secondsPerTick = SECONDS_PER_TICK;
    chunk.tempo = 120.0f;
    for (int channel = 0; channel < MIDI_CHANNELS; ++channel) {
        if (!byChannel[channel].empty())
            chunk.channels.push_back(ChannelScore::fromEvents(channel, byChannel[channel]));
    }
    return chunk;
}

}  // namespace lantern
