#pragma once

#include <memory>
#include <string>

#include "live/live_feed.h"

class RtMidiIn;

namespace lantern {

// MIDI input from the ALSA sequencer: a port "NAME:midi_in" that keyboards and aconnect reach.
// RtMidi's thread hands each message to the feed as it arrives, so it plays at the audio
// thread's next engine block.
class AlsaMidiInput {
  public:
    static constexpr const char* SEQUENCER_DEVICE = "/dev/snd/seq";

    // Null with `failure` set when the machine has no sequencer or the port cannot be made.
    static std::unique_ptr<AlsaMidiInput> open(const std::string& clientName, LiveFeed& feed,
                                               std::string& failure);
    static bool sequencerPresent();
    ~AlsaMidiInput();

  private:
    explicit AlsaMidiInput(LiveFeed& feed);
    static void receive(double delta, std::vector<unsigned char>* message, void* self);

    LiveFeed& feed_;
    std::unique_ptr<RtMidiIn> input_;
    double seconds_ = 0.0;  // RtMidi's clock: the sum of its deltas
};

}  // namespace lantern
