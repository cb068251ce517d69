/*
 * Opens a virtual ALSA sequencer MIDI input port through RtMidi and hands each incoming message,
 * stamped with a running time in seconds, to a LiveFeed. open checks the sequencer device first,
 * then builds the RtMidiIn, registers the static receive callback with the input object as its
 * context, and opens the port. A missing device or any RtMidiError fills `failure` and returns
 * null.
 */
#include "live/alsa_midi_input.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

namespace lantern {

AlsaMidiInput::AlsaMidiInput(LiveFeed& feed) : feed_(feed) {}

AlsaMidiInput::~AlsaMidiInput() = default;

bool AlsaMidiInput::sequencerPresent() {
    return ::access(SEQUENCER_DEVICE, R_OK | W_OK) == 0;
}

std::unique_ptr<AlsaMidiInput> AlsaMidiInput::open(const std::string& clientName, LiveFeed& feed,
                                                   std::string& failure) {
    if (!sequencerPresent()) {
        failure = std::string("this machine has no ALSA sequencer (") + SEQUENCER_DEVICE +
                  " is missing or not accessible): take MIDI from JACK with --midi jack, or "
                  "play without it with --midi none";
        return nullptr;
    }
    std::unique_ptr<AlsaMidiInput> input(new AlsaMidiInput(feed));
    try {
        input->input_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, clientName);
        input->input_->ignoreTypes(true, true, true);
        input->input_->setCallback(&AlsaMidiInput::receive, input.get());
        input->input_->openVirtualPort("midi_in");
    } catch (const RtMidiError& e) {
        failure = "the ALSA sequencer would not give lantern a MIDI port: " + e.getMessage();
        return nullptr;
    }
    return input;
}

void AlsaMidiInput::receive(double delta, std::vector<unsigned char>* message, void* self) {
    auto& input = *static_cast<AlsaMidiInput*>(self);
    // Each delta is the time since the previous message, so seconds_ adds them up into a running
    // clock for the feed.
    input.seconds_ += delta;
    input.feed_.receive(std::span(message->data(), message->size()), input.seconds_);
}

}  // namespace lantern
