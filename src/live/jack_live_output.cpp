#include "live/jack_live_output.h"

#include <jack/midiport.h>

#include <algorithm>

namespace lantern {

std::unique_ptr<JackLiveOutput> JackLiveOutput::start(LiveSynth& synth, LiveFeed& feed,
                                                      const Options& options,
                                                      std::string& failure) {
    std::unique_ptr<JackLiveOutput> output(new JackLiveOutput(synth, feed));
    if (!output->client_.open(options.name, options.midiPort) ||
        !output->client_.start(
            [](const JackCycle& cycle, void* player) {
                static_cast<JackMidiPlayer*>(player)->process(cycle);
            },
            &output->player_, options.connect)) {
        failure = output->client_.failure();
        return nullptr;
    }
    return output;
}

bool JackLiveOutput::lost(std::string& why) const {
    if (!client_.serverGone()) return false;
    why = "the JACK server stopped while lantern was playing";
    return true;
}

void JackMidiPlayer::process(const JackCycle& cycle) {
    // The feed's messages (from the ALSA sequencer) arrived before this cycle: frame 0.
    int count = feed_.takeForCycle(std::span(events_));
    if (cycle.midiIn != nullptr) count = readPort(cycle, count);
    synth_.process(std::span(events_.data(), static_cast<size_t>(count)), cycle.left, cycle.right,
                   cycle.frames);
    framesPlayed_ += cycle.frames;
}

// Appends the port's channel messages of this cycle to the first `count` events. JACK gives
// each message whole and in time order; system exclusive, real-time and malformed ones are
// skipped.
int JackMidiPlayer::readPort(const JackCycle& cycle, int count) {
    const uint32_t events = jack_midi_get_event_count(cycle.midiIn);
    for (uint32_t i = 0; i < events && count < CYCLE_EVENTS; ++i) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, cycle.midiIn, i) != 0 || e.size > 3) continue;
        const std::span<const uint8_t> bytes(e.buffer, e.size);
        const double seconds =
            static_cast<double>(framesPlayed_ + e.time) / JackClient::SAMPLE_RATE;
        if (!feed_.heard(bytes, seconds)) continue;
        LiveMidiEvent& event = events_[static_cast<size_t>(count++)];
        event.frame = static_cast<int>(e.time);
        event.size = static_cast<uint8_t>(e.size);
        std::copy(bytes.begin(), bytes.end(), event.bytes);
    }
    return count;
}

}  // namespace lantern
