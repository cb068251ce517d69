#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/jack_client.h"
#include "live/live_feed.h"
#include "live/live_output.h"
#include "live/live_synth.h"

namespace lantern {

// The work of one JACK process cycle in a live session: the messages the feed holds (from the
// ALSA sequencer, at frame 0) and those of the "midi_in" port (at their frames) played through
// the synth into the two outputs.
class JackMidiPlayer {
  public:
    JackMidiPlayer(LiveSynth& synth, LiveFeed& feed) : synth_(synth), feed_(feed) {}

    // JACK's process thread.
    void process(const JackCycle& cycle);

  private:
    // Messages of one cycle beyond this are dropped (JACK's own MIDI buffers hold fewer).
    static constexpr int CYCLE_EVENTS = 2048;

    int readPort(const JackCycle& cycle, int count);

    LiveSynth& synth_;
    LiveFeed& feed_;
    std::array<LiveMidiEvent, CYCLE_EVENTS> events_{};
    // Frames played before this cycle. Messages are timed on this clock, the one of the sound
    // itself, so a take lines up with what was heard even where the server skipped frames.
    int64_t framesPlayed_ = 0;
};

// A live session on JACK: client NAME with out_left, out_right and, when the session takes its
// MIDI from JACK, midi_in.
class JackLiveOutput : public LiveOutput {
  public:
    struct Options {
        std::string name = "lantern";
        bool midiPort = true;
        bool connect = false;
    };

    // Null with `failure` set when the client cannot start.
    static std::unique_ptr<JackLiveOutput> start(LiveSynth& synth, LiveFeed& feed,
                                                 const Options& options, std::string& failure);

    void stop() override { client_.close(); }
    bool lost(std::string& why) const override;
    float load() const override { return client_.load(); }

  private:
    JackLiveOutput(LiveSynth& synth, LiveFeed& feed) : player_(synth, feed) {}

    JackMidiPlayer player_;
    JackClient client_;  // last: it stops calling the player before the player goes
};

}  // namespace lantern
