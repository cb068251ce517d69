/*
 * Joins a running JACK server as "tester", registers a MIDI output and two audio inputs, and from
 * its process callback both records those inputs and sends scheduled MIDI messages. record() arms
 * a recording from the control thread. The callback then fills left and right up to frames_ and
 * publishes its progress in position_, which recorded() and waitUntilRecorded() poll. The armed_
 * flag, stored with release and loaded with acquire, hands the refilled buffers and message list
 * to the audio thread. open must succeed before connectTo or record are used.
 */
#include "support/jack_test_client.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace lantern::test {

// Only a client that open obtained is closed; closing it also ends the callbacks that were given
// this object.
JackTestClient::~JackTestClient() {
    if (client_ != nullptr) jack_client_close(client_);
}

bool JackTestClient::open(const std::string& server, std::string& problem) {
    jack_status_t status{};
    // JackNoStartServer makes the call fail rather than start a server of its own, and
    // JackServerName picks the server by the given name.
    client_ =
        jack_client_open("tester", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.c_str());
    if (client_ == nullptr) {
        problem = "the test client could not join JACK server " + server;
        return false;
    }
    midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    inLeft_ = jack_port_register(client_, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inRight_ = jack_port_register(client_, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Both callbacks are set before jack_activate, and both receive `this`, so the object must
    // outlive the active client.
    jack_set_process_callback(client_, &JackTestClient::process, this);
    jack_set_xrun_callback(
        client_,
        [](void* self) {
            // The lambda captures nothing, so it converts to the plain function pointer JACK
            // takes; record() resets this count.
            ++static_cast<JackTestClient*>(self)->xruns_;
            return 0;
        },
        this);
    if (jack_activate(client_) != 0) {
        problem = "the test client could not be activated";
        return false;
    }
    return true;
}

// Ports appear when a client registers them and can be connected once it is active, so this
// tries until the connections hold.
bool JackTestClient::connectTo(const std::string& client, bool midi) {
    const auto connect = [&](const std::string& from, const std::string& to) {
        const int result = jack_connect(client_, from.c_str(), to.c_str());
        // EEXIST means the connection is already there, so a retry after a partial success still
        // counts it as made.
        return result == 0 || result == EEXIST;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        // All connections are tried again every 20 ms; ones made on an earlier pass report EEXIST
        // and pass.
        if (connect(client + ":out_left", jack_port_name(inLeft_)) &&
            connect(client + ":out_right", jack_port_name(inRight_)) &&
            (!midi || connect(jack_port_name(midiOut_), client + ":midi_in")))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void JackTestClient::record(std::vector<Message> messages, int64_t frames) {
    // While disarmed the callback skips recording, so the buffers can be reassigned; the release
    // store at the end publishes all of them before the callback sees armed_ true.
    armed_.store(false);
    messages_ = std::move(messages);
    nextMessage_ = 0;
    frames_ = frames;
    left.assign(static_cast<size_t>(frames), 0.0f);
    right.assign(static_cast<size_t>(frames), 0.0f);
    position_.store(0);
    xruns_.store(0);
    armed_.store(true, std::memory_order_release);
}

bool JackTestClient::waitUntilRecorded(double seconds) const {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (recorded() < frames_) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int JackTestClient::process(jack_nframes_t frames, void* self) {
    static_cast<JackTestClient*>(self)->process(frames);
    return 0;
}

void JackTestClient::process(jack_nframes_t frames) {
    void* midi = jack_port_get_buffer(midiOut_, frames);
    // The MIDI output is cleared every cycle, before the early return, so no earlier event is sent
    // again.
    jack_midi_clear_buffer(midi);
    const int64_t at = position_.load(std::memory_order_relaxed);
    if (!armed_.load(std::memory_order_acquire) || at >= frames_) return;
    // The last cycle is cut short so position_ ends exactly at frames_: with frames_ 1000 and a
    // period of 256, the fourth cycle starts at 768 and copies 232.
    const int64_t n = std::min<int64_t>(frames, frames_ - at);
    const auto* inLeft = static_cast<const float*>(jack_port_get_buffer(inLeft_, frames));
    const auto* inRight = static_cast<const float*>(jack_port_get_buffer(inRight_, frames));
    std::copy(inLeft, inLeft + n, left.begin() + at);
    std::copy(inRight, inRight + n, right.begin() + at);
    // Messages must be in frame order: the loop stops at the first one not due before this cycle's
    // end and writes each due one at its offset within the cycle.
    for (; nextMessage_ < messages_.size() && messages_[nextMessage_].frame < at + n;
         ++nextMessage_) {
        const Message& m = messages_[nextMessage_];
        // Status bytes 0xC0 to 0xDF carry one data byte: 0xC5 & 0xE0 is 0xC0, so two bytes; 0x90 &
        // 0xE0 is 0x80, so three.
        const int size = (m.bytes[0] & 0xE0) == 0xC0 ? 2 : 3;
        jack_midi_event_write(midi, static_cast<jack_nframes_t>(m.frame - at), m.bytes,
                              static_cast<size_t>(size));
    }
    // Release ordering lets a reader of recorded() that sees this position also see the samples
    // copied before it.
    position_.store(at + n, std::memory_order_release);
}

}  // namespace lantern::test
