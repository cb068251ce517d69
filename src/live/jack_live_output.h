#pragma once

#include <array>
#include <memory>
#include <string>

#include "audio/jack_client.h"
#include "live/live_feed.h"
#include "live/live_output.h"
#include "live/live_synth.h"

namespace lantern {

// A live session on JACK: each process cycle reads the "midi_in" port (when the session takes
// its MIDI from JACK) and the messages the feed holds, plays them through the synth at their
// frames and writes "out_left" and "out_right".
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
    // Messages of one cycle beyond this are dropped (JACK's own MIDI buffers hold fewer).
    static constexpr int CYCLE_EVENTS = 2048;

    JackLiveOutput(LiveSynth& synth, LiveFeed& feed) : synth_(synth), feed_(feed) {}
    static void process(const JackCycle& cycle, void* self);
    void process(const JackCycle& cycle);
    int readPort(const JackCycle& cycle, int count);

    LiveSynth& synth_;
    LiveFeed& feed_;
    JackClient client_;
    std::array<LiveMidiEvent, CYCLE_EVENTS> events_{};
    bool started_ = false;
    uint32_t firstFrame_ = 0;  // the server's frame time of the first cycle
};

}  // namespace lantern
