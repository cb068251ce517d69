#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace lantern::test {

// The other end of lantern's JACK ports in a test: a keyboard that sends MIDI messages into
// midi_in at chosen frames and a recorder of out_left and out_right.
class JackTestClient {
  public:
    struct Message {
        int64_t frame;  // counted from the first recorded frame
        uint8_t bytes[3];
    };

    ~JackTestClient();

    // False with `problem` set when the server cannot be joined.
    bool open(const std::string& server, std::string& problem);
    // Connects `client`'s outputs (and its MIDI input when `midi`) to this client, waiting up
    // to 10 s for them to be there.
    bool connectTo(const std::string& client, bool midi);
    // From the next cycle on, records `frames` frames and sends `messages` at their frames.
    void record(std::vector<Message> messages, int64_t frames);
    // Waits for the recording to end; false after `seconds`.
    bool waitUntilRecorded(double seconds) const;
    // Frames recorded so far.
    int64_t recorded() const { return position_.load(std::memory_order_acquire); }
    // Cycles the server reported late since the recording began. A loaded machine makes them,
    // and then a recording shows the machine's dropouts rather than lantern's sound.
    int xruns() const { return xruns_.load(std::memory_order_acquire); }

    std::vector<float> left, right;

  private:
    static int process(jack_nframes_t frames, void* self);
    void process(jack_nframes_t frames);

    jack_client_t* client_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    jack_port_t* inLeft_ = nullptr;
    jack_port_t* inRight_ = nullptr;
    std::vector<Message> messages_;
    size_t nextMessage_ = 0;
    int64_t frames_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> position_{0};
    std::atomic<int> xruns_{0};
};

}  // namespace lantern::test
