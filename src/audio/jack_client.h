#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>

namespace lantern {

// One process cycle of a JACK client: the two output buffers to fill, the MIDI input port's
// buffer (null without one) and the cycle's length.
struct JackCycle {
    float* left;
    float* right;
    void* midiIn;
    int frames;
};

// A JACK client with the ports other programs connect to: audio outputs "out_left" and
// "out_right" and, for live input, a MIDI input "midi_in". It joins a server that is running
// already (the one JACK_DEFAULT_SERVER names, else the default) and never starts one itself.
// Failures leave a one-line reason in failure().
class JackClient {
  public:
    // JACK's process thread, once per cycle; it must not allocate, lock or do I/O.
    using Process = void (*)(const JackCycle& cycle, void* user);

    static constexpr int SAMPLE_RATE = 44100;

    JackClient() = default;
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Whether a server is there to join, for choosing JACK when the user did not say.
    static bool serverRunning();

    // Opens client `name` and registers its ports. False when no server runs, the name is
    // taken, or the server runs at another rate than the engine.
    bool open(const std::string& name, bool midiInput);
    // Starts the cycles; with `connectOutputs` the outputs go to the first two physical
    // playback ports.
    bool start(Process process, void* user, bool connectOutputs);
    // Leaves the server; the process callback is not called again once this returns.
    void close();

    // The server shut down or threw the client out; set from a JACK thread.
    bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }
    // The share of the cycle the server's clients take, in percent.
    float load() const;
    const std::string& failure() const { return failure_; }

  private:
    static int onProcess(jack_nframes_t frames, void* self);
    static void onShutdown(jack_status_t code, const char* reason, void* self);
    bool fail(std::string why);
    bool connectToPlayback();

    jack_client_t* client_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    jack_port_t* midiIn_ = nullptr;
    Process process_ = nullptr;
    void* user_ = nullptr;
    std::atomic<bool> serverGone_{false};
    std::string failure_;
};

}  // namespace lantern
