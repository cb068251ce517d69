/*
 * Wraps libjack for one client. open joins a running server at the engine's rate and registers the
 * ports, start installs the process and shutdown callbacks and activates, and close leaves.
 * onProcess gathers the port buffers into a JackCycle and hands it to the Process function given
 * to start. onShutdown only sets serverGone_, which close and load check before calling into the
 * server. Any failing step records a reason and closes the client through fail.
 */
#include "audio/jack_client.h"

#include <jack/midiport.h>

namespace lantern {

namespace {

// libjack reports every failure on stderr in its own words; lantern says what went wrong in one
// line of its own instead.
void quietJack() {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
}

}  // namespace

JackClient::~JackClient() {
    close();
}

// Closing here means a failed open or start leaves no half-opened client, and callers can return
// this false directly.
bool JackClient::fail(std::string why) {
    failure_ = std::move(why);
    close();
    return false;
}

bool JackClient::serverRunning() {
    quietJack();
    jack_status_t status{};
    // The probe only checks whether a server answers and is closed at once; JackNoStartServer
    // keeps it from launching one.
    jack_client_t* probe = jack_client_open("lantern-probe", JackNoStartServer, &status);
    if (probe == nullptr) return false;
    jack_client_close(probe);
    return true;
}

bool JackClient::open(const std::string& name, bool midiInput) {
    quietJack();
    jack_status_t status{};
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client_ == nullptr) {
        if (status & JackNameNotUnique)
            return fail("a JACK client named '" + name +
                        "' is running already: choose another "
                        "name with --name");
        return fail("no JACK server is running: start one (jackd, or PipeWire's JACK) first");
    }
    const jack_nframes_t rate = jack_get_sample_rate(client_);
    // The rate is refused rather than converted: a server at 48000 Hz fails the open.
    if (rate != SAMPLE_RATE) {
        return fail("the JACK server runs at " + std::to_string(rate) +
                    " Hz and lantern plays at " + std::to_string(SAMPLE_RATE) +
                    " Hz: start the server at " + std::to_string(SAMPLE_RATE) + " Hz");
    }
    left_ = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    right_ = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (midiInput)
        midiIn_ =
            jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // A null port from any wanted registration fails the whole open; midi_in counts only when it
    // was asked for.
    if (left_ == nullptr || right_ == nullptr || (midiInput && midiIn_ == nullptr))
        return fail("the JACK server would not give lantern its ports");
    return true;
}

bool JackClient::start(Process process, void* user, bool connectOutputs) {
    // process_ and user_ are set before activation, because onProcess reads them on JACK's thread
    // as soon as the client is active.
    process_ = process;
    user_ = user;
    jack_set_process_callback(client_, &JackClient::onProcess, this);
    jack_on_info_shutdown(client_, &JackClient::onShutdown, this);
    if (jack_activate(client_) != 0)
        return fail("the JACK server would not start lantern's client");
    if (connectOutputs && !connectToPlayback())
        return fail("the JACK server has no playback ports to connect lantern to");
    return true;
}

bool JackClient::connectToPlayback() {
    const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (playback == nullptr || playback[0] == nullptr) {
        jack_free(playback);
        return false;
    }
    // A mono device gets both sides.
    const char* second = playback[1] != nullptr ? playback[1] : playback[0];
    // The && stops at the first failed connection, so the right side is not tried when the left
    // one fails.
    const bool connected = jack_connect(client_, jack_port_name(left_), playback[0]) == 0 &&
                           jack_connect(client_, jack_port_name(right_), second) == 0;
    jack_free(playback);
    return connected;
}

void JackClient::close() {
    if (client_ == nullptr) return;
    // After the server went away the client may only be closed, which still frees it.
    if (!serverGone()) jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    // A null client_ makes a second close, such as the destructor's, do nothing.
    left_ = right_ = midiIn_ = nullptr;
}

float JackClient::load() const {
    // With no client, or after the server has gone, the load reads 0.
    return client_ != nullptr && !serverGone() ? jack_cpu_load(client_) : 0.0f;
}

int JackClient::onProcess(jack_nframes_t frames, void* self) {
    auto& c = *static_cast<JackClient*>(self);
    // The buffers are fetched anew each cycle; midiIn stays null when no MIDI port was registered.
    const JackCycle cycle{static_cast<float*>(jack_port_get_buffer(c.left_, frames)),
                          static_cast<float*>(jack_port_get_buffer(c.right_, frames)),
                          c.midiIn_ != nullptr ? jack_port_get_buffer(c.midiIn_, frames) : nullptr,
                          static_cast<int>(frames)};
    c.process_(cycle, c.user_);
    return 0;
}

void JackClient::onShutdown(jack_status_t, const char*, void* self) {
    // Only the flag is set here; the release store pairs with the acquire load in serverGone().
    static_cast<JackClient*>(self)->serverGone_.store(true, std::memory_order_release);
}

}  // namespace lantern
