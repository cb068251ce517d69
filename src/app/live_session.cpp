/*
 * Runs a live session. It picks the audio output and MIDI input, loads the song along with the
 * files to watch, and wraps the song's sequencer in a LiveSynth. It then starts an output that
 * plays that synth together with a LiveFeed of incoming MIDI. The main loop records and shows each
 * heard message and, every 100 ms, checks watched files and redraws the status line. It runs until
 * a key, a signal, a lost output or the end of a non-looping score. Teardown stops the output and
 * MIDI input, collects the last messages, writes the take and only then reports a lost output.
 */
#include "app/live_session.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/command_failure.h"
#include "app/open_song.h"
#include "app/playback.h"
#include "audio/jack_client.h"
#include "audio/output_choice.h"
#include "authoring/midi_file.h"
#include "authoring/song_compiler.h"
#include "live/alsa_midi_input.h"
#include "live/device_live_output.h"
#include "live/file_watcher.h"
#include "live/jack_live_output.h"
#include "live/live_feed.h"
#include "live/live_synth.h"
#include "live/take_recorder.h"
#include "runtime/worker_pool.h"

namespace lantern::app {

namespace {

// Set only by the signal handler and read by the main loop's condition, hence volatile
// sig_atomic_t.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int) {
    stopSignal = 1;
}

// SIGINT and SIGTERM end the session the way q does, so the take is still written.
void catchStopSignals() {
    // sa_flags stays zero and the handler only sets the flag. A signal therefore stops the loop at
    // its next check instead of ending the process.
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The keyboard of the terminal, a key at a time and without echo while the session runs.
class KeyReader {
  public:
    KeyReader() {
        // When stdin is not a terminal, or its settings cannot be read, the terminal is left
        // untouched and restore_ stays false, so the destructor does nothing.
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios keys = saved_;
        // Non-canonical mode without echo makes each key readable as soon as it is pressed, one
        // byte at a time.
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        restore_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }
    ~KeyReader() {
        if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // Waits up to `milliseconds` for a key; true for q, Enter or the end of the input.
    bool quitPressed(int milliseconds) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, milliseconds) <= 0) return false;
        if (input.revents & POLLNVAL) {
            // No input at all: only signals end the session.
            ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
            return false;
        }
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A read of zero bytes is the end of input, such as a piped file running out, and also
        // quits.
        return n == 0 || (n == 1 && (c == 'q' || c == 'Q' || c == '\n' || c == '\r'));
    }

  private:
    termios saved_{};
    bool restore_ = false;
};

std::string noteName(int key) {
    static const char* const NAMES[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
    // Key 60 is C4: 60 % 12 = 0 gives "C", and 60 / 12 - 1 = 4.
    return NAMES[key % 12] + std::to_string(key / 12 - 1);
}

std::string describe(const HeardMessage& m) {
    // Channels are shown numbered from 1 here. A two-byte message reads its missing second data
    // byte as 0.
    const int channel = (m.bytes[0] & 0x0F) + 1;
    const int d1 = m.bytes[1], d2 = m.size > 2 ? m.bytes[2] : 0;
    char text[64];
    switch (m.bytes[0] & 0xF0) {
        case 0x90:
            // A note on with velocity 0 falls through and is shown as a note off, as MIDI treats
            // it.
            if (d2 != 0) {
                std::snprintf(text, sizeof text, "ch %d note on %s vel %d", channel,
                              noteName(d1).c_str(), d2);
                break;
            }
            [[fallthrough]];
        case 0x80:
            std::snprintf(text, sizeof text, "ch %d note off %s", channel, noteName(d1).c_str());
            break;
        case 0xA0:
            std::snprintf(text, sizeof text, "ch %d key pressure %s %d", channel,
                          noteName(d1).c_str(), d2);
            break;
        case 0xB0:
            std::snprintf(text, sizeof text, "ch %d controller %d = %d", channel, d1, d2);
            break;
        case 0xC0:
            std::snprintf(text, sizeof text, "ch %d program %d", channel, d1);
            break;
        case 0xD0:
            std::snprintf(text, sizeof text, "ch %d pressure %d", channel, d1);
            break;
        default:
            // The two 7-bit data bytes form a 14-bit value centred on 8192. For example, bytes 0
            // and 64 give 8192, shown as 0.
            std::snprintf(text, sizeof text, "ch %d pitch bend %d", channel, (d1 | d2 << 7) - 8192);
            break;
    }
    return text;
}

// The line a terminal shows while the session runs: held notes, the last message, the load.
class StatusLine {
  public:
    explicit StatusLine(bool show) : show_(show && isatty(STDOUT_FILENO)) {}
    ~StatusLine() { clear(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void heard(const HeardMessage& m) {
        const int kind = m.bytes[0] & 0xF0;
        // Held notes are keyed by channel and key, so the same key on two channels counts twice. A
        // note on with velocity 0 releases a note just as a note off does.
        const std::pair<int, int> note{m.bytes[0] & 0x0F, m.bytes[1]};
        if (kind == 0x90 && m.bytes[2] != 0) held_.insert(note);
        if (kind == 0x80 || (kind == 0x90 && m.bytes[2] == 0)) held_.erase(note);
        last_ = describe(m);
    }

    void draw(float load, int64_t dropped) {
        if (!show_) return;
        std::string notes;
        for (const auto& [channel, key] : held_)
            notes += (notes.empty() ? "" : " ") + noteName(key);
        std::printf("\r\033[Kheld: %s | last: %s | load %.0f%%",
                    notes.empty() ? "-" : notes.c_str(), last_.c_str(), static_cast<double>(load));
        if (dropped > 0) std::printf(" | dropped %lld", static_cast<long long>(dropped));
        std::printf("  (q or Enter quits)");
        std::fflush(stdout);
    }

    // Before any other output, so that it starts on a line of its own.
    void clear() {
        if (!show_) return;
        std::printf("\r\033[K");
        std::fflush(stdout);
    }

  private:
    bool show_;
    std::set<std::pair<int, int>> held_;
    std::string last_ = "-";
};

// A song with the files it was made from, which --watch follows.
struct WatchedSong {
    std::unique_ptr<Sequencer> sequencer;
    std::vector<std::string> files;
};

WatchedSong loadWatchedSong(const std::string& song) {
    // The built-in song has no files to watch. Any other non-patch song is watched as its own
    // single file.
    if (song.empty() || song == "-") return {openSong(song).sequencer, {}};
    if (!song.ends_with(".json")) return {openSong(song).sequencer, {song}};
    CompiledSong compiled;
    try {
        compiled = compilePatchFile(song);
    } catch (const PatchError& e) {
        throw CommandFailure(e.what());
    }
    std::vector<std::string> files{song};
    // A patch is watched together with the score file it names, if there is one.
    if (!compiled.scoreFile.empty()) files.push_back(compiled.scoreFile);
    return {openSongBytes(song, compiled.bytes).sequencer, std::move(files)};
}

// The output the user named, on the command line or in LANTERN_AUDIO; empty if none.
std::string namedAudio(const std::string& asked) {
    if (!asked.empty()) return asked;
    const char* environment = std::getenv("LANTERN_AUDIO");
    return environment != nullptr ? environment : "";
}

std::unique_ptr<LiveOutput> startOutput(const LiveSessionOptions& options, const std::string& audio,
                                        bool midiPort, LiveSynth& synth, LiveFeed& feed) {
    std::string failure;
    std::unique_ptr<LiveOutput> output;
    if (audio == "jack") {
        output =
            JackLiveOutput::start(synth, feed, {options.name, midiPort, options.connect}, failure);
    } else {
        if (!isKnownAudioDriver(audio)) throw CommandFailure(unknownDriverMessage(audio));
        output = DeviceLiveOutput::start(synth, feed, createOutputBackend(audio), failure);
    }
    if (!output) throw CommandFailure(failure);
    return output;
}

void writeTake(const TakeRecorder& take, const std::string& path) {
    const std::vector<uint8_t> bytes = writeMidiFile(take.score());
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr &&
                         std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                         std::fflush(file) == 0;
    // errno is captured before fclose can change it. It describes whichever of fopen, fwrite or
    // fflush failed.
    const std::string why = std::strerror(errno);
    if (file != nullptr) std::fclose(file);
    if (!written) throw CommandFailure("cannot write the take to '" + path + "': " + why);
    std::fprintf(stderr, "lantern: recorded %zu MIDI message%s to %s\n", take.size(),
                 take.size() == 1 ? "" : "s", path.c_str());
}

}  // namespace

void runLiveSession(const LiveSessionOptions& options) {
    const std::string named = namedAudio(options.audio);
    // True when the user named no output and the program chooses one. The fuller ALSA error
    // message below depends on this.
    const bool audioChosen = named.empty();
    const std::string audio = !audioChosen                  ? named
                              : JackClient::serverRunning() ? "jack"
                                                            : std::string(DEFAULT_AUDIO_DRIVER);
    const std::string midi =
        !options.midi.empty() ? options.midi : (audio == "jack" ? "jack" : "alsa");
    // The midi_in port belongs to the JACK client, so JACK MIDI cannot go with another output.
    if (midi == "jack" && audio != "jack")
        throw CommandFailure("MIDI from JACK (--midi jack) needs JACK audio: add --audio jack");

    WatchedSong song = loadWatchedSong(options.song);
    // The seek happens before the synth takes ownership of the sequencer.
    if (options.start > 0.0f) song.sequencer->seek(options.start);
    LiveSynth synth(std::move(song.sequencer), options.withScore, options.loop,
                    WorkerPool::machineThreads());
    synth.setTempo(options.tempo);
    LiveFeed feed;

    std::unique_ptr<AlsaMidiInput> alsa;
    if (midi == "alsa") {
        std::string failure;
        alsa = AlsaMidiInput::open(options.name, feed, failure);
        // When the output was chosen for the user and there is no sequencer device, the failure
        // gets a fuller explanation than the one ALSA gave.
        if (!alsa && audioChosen && !AlsaMidiInput::sequencerPresent()) {
            throw CommandFailure(
                "no JACK server is running and this machine has no ALSA sequencer (" +
                std::string(AlsaMidiInput::SEQUENCER_DEVICE) +
                "), so there is no MIDI input to play from: start JACK (or PipeWire's JACK), or "
                "play without MIDI input with --midi none");
        }
        if (!alsa) throw CommandFailure(failure);
    }
    std::unique_ptr<LiveOutput> output = startOutput(options, audio, midi == "jack", synth, feed);

    FileWatcher watcher;
    if (options.watch) watcher.watch(song.files);
    TakeRecorder take;
    StatusLine status(options.statusLine);
    if (!options.statusLine) {
        std::printf("%s\n%s\n", PLAYING_CAPTION, PLAYING_TEXT);
        std::fflush(stdout);
    }
    catchStopSignals();
    // Declared last before the loop, so its destructor restores the terminal when runLiveSession
    // returns or throws.
    KeyReader keys;

    using Clock = std::chrono::steady_clock;
    auto nextPoll = Clock::now();
    std::string lostWhy;
    const auto drainHeard = [&] {
        for (HeardMessage m; feed.nextHeard(m);) {
            take.add(m);
            status.heard(m);
        }
    };
    const auto over = [&] { return !options.loop && synth.scoreFinished(); };
    // The condition is evaluated in order, so each pass waits up to 20 ms for a key. lost fills
    // lostWhy with the reason the output went away.
    while (!stopSignal && !keys.quitPressed(20) && !output->lost(lostWhy) && !over()) {
        drainHeard();
        synth.takeRetired();
        // Skips file checks and redraws until 100 ms have passed since the last ones.
        if (Clock::now() < nextPoll) continue;
        nextPoll = Clock::now() + std::chrono::milliseconds(100);
        if (options.watch && watcher.poll()) {
            status.clear();
            // A failed reload leaves the current song playing. Only a successful reload updates
            // the watched files.
            try {
                WatchedSong next = loadWatchedSong(options.song);
                watcher.watch(next.files);
                synth.replaceSong(std::move(next.sequencer));
                std::fprintf(stderr, "lantern: reloaded %s\n", options.song.c_str());
            } catch (const CommandFailure& e) {
                std::fprintf(stderr, "lantern: %s (the last version that loaded plays on)\n",
                             e.what());
            }
        }
        status.draw(output->load(), synth.droppedEvents() + feed.dropped());
    }
    status.clear();
    output->stop();
    // Stopping the output and closing ALSA before the last drain means no more messages can
    // arrive, so the take holds everything heard.
    alsa.reset();
    drainHeard();
    if (!options.record.empty()) writeTake(take, options.record);
    // Reported only after the take is written, so a lost output still leaves the recording on
    // disk.
    if (!lostWhy.empty()) throw CommandFailure(lostWhy);
}

}  // namespace lantern::app
