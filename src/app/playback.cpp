#include "app/playback.h"

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/command_failure.h"
#include "app/status_line.h"
#include "app/terminal_controls.h"
#include "audio/output_choice.h"
#include "audio/player.h"
#include "runtime/float_mode.h"
#include "runtime/worker_pool.h"

namespace lantern::app {

namespace {

constexpr float SHORT_SEEK_SECONDS = 5.0f;
constexpr float LONG_SEEK_SECONDS = 30.0f;
constexpr float TEMPO_STEP = 0.05f;
constexpr float MIN_TEMPO = 0.05f;
constexpr float MAX_TEMPO = 4.0f;
constexpr float VOLUME_STEP = 0.1f;
constexpr float MAX_VOLUME = 2.0f;
constexpr int STATUS_INTERVAL_MS = 200;

// How playback ended: 0 when the user quit or the song was over, else the signal.
using Ending = int;

// The ways playback can be told to stop, as descriptors one poll waits on: SIGINT and SIGTERM
// (blocked in every thread started while this exists, and read from a signalfd), the end of a
// song that does not loop, and a cancel for a waiting thread.
class StopSources {
  public:
    StopSources() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &savedMask_);
        signalFd_ = signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
        songOver_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        cancel_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (signalFd_ < 0 || songOver_ < 0 || cancel_ < 0)
            throw CommandFailure("cannot watch for signals: the system is out of resources");
    }
    ~StopSources() {
        ::close(signalFd_);
        ::close(songOver_);
        ::close(cancel_);
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    StopSources(const StopSources&) = delete;
    StopSources& operator=(const StopSources&) = delete;

    void songIsOver() { notify(songOver_); }
    void cancel() { notify(cancel_); }

    enum Wake { TIMEOUT, INPUT, CANCELLED, STOP };

    // Waits up to `timeoutMs` (-1: for ever) for a stop, for a cancel, or for `input` (-1:
    // none) to become readable. On STOP, `ending` says why.
    Wake wait(int input, int timeoutMs, Ending& ending) {
        pollfd fds[] = {{signalFd_, POLLIN, 0},
                        {songOver_, POLLIN, 0},
                        {cancel_, POLLIN, 0},
                        {input, POLLIN, 0}};
        if (::poll(fds, input >= 0 ? 4 : 3, timeoutMs) <= 0) return TIMEOUT;
        signalfd_siginfo info;
        if ((fds[0].revents & POLLIN) && ::read(signalFd_, &info, sizeof info) == sizeof info) {
            ending = static_cast<Ending>(info.ssi_signo);
            return STOP;
        }
        if (fds[1].revents & POLLIN) {
            ending = 0;
            return STOP;
        }
        uint64_t count = 0;
        if ((fds[2].revents & POLLIN) && ::read(cancel_, &count, sizeof count) == sizeof count)
            return CANCELLED;
        return (fds[3].revents & (POLLIN | POLLHUP)) != 0 ? INPUT : TIMEOUT;
    }

  private:
    static void notify(int fd) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }

    sigset_t signals_{};
    sigset_t savedMask_{};
    int signalFd_ = -1;
    int songOver_ = -1;
    int cancel_ = -1;
};

// Tells `stops` once a song that does not loop is over: its last event delivered and its sound
// died away (a second below -80 dB), plus the time the output needs to play what is buffered.
class SongEndWatch {
  public:
    SongEndWatch(Player& player, StopSources& stops) : player_(player), stops_(stops) {
        player_.addTap(&SongEndWatch::listen, this);
        thread_ = std::thread([this] { watch(); });
    }
    ~SongEndWatch() {
        player_.removeTap(&SongEndWatch::listen);
        done_.store(true);
        thread_.join();
    }
    SongEndWatch(const SongEndWatch&) = delete;
    SongEndWatch& operator=(const SongEndWatch&) = delete;

  private:
    static constexpr float QUIET = 1e-4f;
    static constexpr int64_t QUIET_FRAMES = 44100;
    static constexpr auto OUTPUT_LATENCY = std::chrono::milliseconds(600);

    // Streaming thread.
    static void listen(float* buffer, int frames, void* self) {
        auto& watch = *static_cast<SongEndWatch*>(self);
        for (int i = 0; i < 2 * frames; ++i) {
            if (std::fabs(buffer[i]) > QUIET) {
                watch.quietFrames_.store(0, std::memory_order_relaxed);
                return;
            }
        }
        watch.quietFrames_.fetch_add(frames, std::memory_order_relaxed);
    }

    void watch() {
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (player_.hasEnded() == 1 && quietFrames_.load() >= QUIET_FRAMES) {
                std::this_thread::sleep_for(OUTPUT_LATENCY);
                stops_.songIsOver();
                return;
            }
        }
    }

    Player& player_;
    StopSources& stops_;
    std::atomic<int64_t> quietFrames_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The volume keys' gain and the level meter, applied and measured on the streaming thread.
class VolumeAndMeter {
  public:
    explicit VolumeAndMeter(Player& player) : player_(player) {
        player_.addTap(&VolumeAndMeter::process, this);
    }
    ~VolumeAndMeter() { player_.removeTap(&VolumeAndMeter::process); }
    VolumeAndMeter(const VolumeAndMeter&) = delete;
    VolumeAndMeter& operator=(const VolumeAndMeter&) = delete;

    float volume() const { return volume_.load(std::memory_order_relaxed); }
    void setVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
    // The highest level since the last call.
    float takePeak() { return peak_.exchange(0.0f, std::memory_order_relaxed); }

  private:
    // Streaming thread. The gain glides to its new value over one block, so a change does not
    // click.
    static void process(float* buffer, int frames, void* self) {
        auto& me = *static_cast<VolumeAndMeter*>(self);
        const float target = me.volume_.load(std::memory_order_relaxed);
        const float step = (target - me.applied_) / static_cast<float>(frames);
        float gain = me.applied_;
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i) {
            gain += step;
            buffer[2 * i] *= gain;
            buffer[2 * i + 1] *= gain;
            peak = std::max({peak, std::fabs(buffer[2 * i]), std::fabs(buffer[2 * i + 1])});
        }
        me.applied_ = target;
        if (peak > me.peak_.load(std::memory_order_relaxed))
            me.peak_.store(peak, std::memory_order_relaxed);
    }

    Player& player_;
    std::atomic<float> volume_{1.0f};
    std::atomic<float> peak_{0.0f};
    float applied_ = 1.0f;  // streaming thread
};

std::string caption(const PlaybackOptions& options) {
    return options.ownSong ? PLAYING_CAPTION : options.name;
}

size_t terminalWidth() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1u;
    return 79;
}

void applyKey(KeyAction action, Player& player, VolumeAndMeter& volume) {
    auto seekBy = [&](float seconds) {
        const float length = player.getLength();
        player.seek(std::clamp(player.getSongPosition() + seconds, 0.0f, length));
    };
    auto tempoBy = [&](float step) {
        const float tempo = std::round((player.getTempo() + step) / TEMPO_STEP) * TEMPO_STEP;
        player.setTempo(std::clamp(tempo, MIN_TEMPO, MAX_TEMPO));
    };
    auto volumeBy = [&](float step) {
        const float level = std::round((volume.volume() + step) / VOLUME_STEP) * VOLUME_STEP;
        volume.setVolume(std::clamp(level, 0.0f, MAX_VOLUME));
    };
    switch (action) {
        case KeyAction::TOGGLE_PAUSE:
            player.setPaused(!player.isPaused());
            break;
        case KeyAction::BACK_SHORT:
            seekBy(-SHORT_SEEK_SECONDS);
            break;
        case KeyAction::FORWARD_SHORT:
            seekBy(SHORT_SEEK_SECONDS);
            break;
        case KeyAction::BACK_LONG:
            seekBy(-LONG_SEEK_SECONDS);
            break;
        case KeyAction::FORWARD_LONG:
            seekBy(LONG_SEEK_SECONDS);
            break;
        case KeyAction::TEMPO_UP:
            tempoBy(TEMPO_STEP);
            break;
        case KeyAction::TEMPO_DOWN:
            tempoBy(-TEMPO_STEP);
            break;
        case KeyAction::VOLUME_UP:
            volumeBy(VOLUME_STEP);
            break;
        case KeyAction::VOLUME_DOWN:
            volumeBy(-VOLUME_STEP);
            break;
        case KeyAction::QUIT:
            break;
    }
}

// The terminal as the player's interface: the song's name (the program's own song keeps its
// caption and message), a line naming the keys, then a status line that keeps itself up to
// date while the keys act on the player.
Ending runInTerminal(Player& player, StopSources& stops, const PlaybackOptions& options) {
    VolumeAndMeter volume(player);
    const bool showStatus = ::isatty(STDOUT_FILENO) != 0;
    std::printf("%s\n", caption(options).c_str());
    if (options.ownSong) std::printf("%s\n", PLAYING_TEXT);
    std::printf("%s\n", KEYS_HELP);
    std::fflush(stdout);
    KeyboardInput keys;
    Ending ending = 0;
    bool quit = false;
    while (!quit) {
        const StopSources::Wake wake = stops.wait(STDIN_FILENO, STATUS_INTERVAL_MS, ending);
        if (wake == StopSources::STOP) break;
        if (wake == StopSources::INPUT) {
            for (KeyAction action : decodeKeys(keys.readWaiting())) {
                if (action == KeyAction::QUIT) quit = true;
                applyKey(action, player, volume);
            }
        }
        if (showStatus) {
            PlayStatus status;
            status.position = player.getSongPosition();
            status.length = player.getLength();
            status.paused = player.isPaused();
            status.tempo = player.getTempo();
            status.volume = volume.volume();
            status.peak = volume.takePeak();
            status.clips = player.clippedSamples();
            status.name = caption(options);
            std::printf("\r%s\033[K", statusLine(status, terminalWidth()).c_str());
            std::fflush(stdout);
        }
    }
    if (showStatus) std::printf("\n");
    std::fflush(stdout);
    return ending;
}

// Without a terminal: a message box where there is a display (OK ends playback), else the two
// texts on standard output and playback until the song is over or a signal comes. Standard
// input is never read, so a background job is not stopped for it.
Ending runWithoutTerminal(Player& player, StopSources& stops, const PlaybackOptions& options) {
    // The box blocks this thread; signals and the song's end are seen by another meanwhile.
    std::thread watcher([&] {
        Ending ending = 0;
        StopSources::Wake wake;
        while ((wake = stops.wait(-1, -1, ending)) != StopSources::STOP)
            if (wake == StopSources::CANCELLED) return;
        player.closeDevice();
        std::fflush(stdout);
        std::_Exit(ending == 0 ? 0 : 128 + ending);
    });
    const bool shown =
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption(options).c_str(), PLAYING_TEXT,
                                 nullptr) == 0;
    stops.cancel();
    watcher.join();
    if (shown) return 0;
    std::printf("%s\n%s\n", caption(options).c_str(), PLAYING_TEXT);
    std::fflush(stdout);
    Ending ending = 0;
    while (stops.wait(-1, -1, ending) != StopSources::STOP) {
    }
    return ending;
}

}  // namespace

void playSong(std::unique_ptr<Sequencer> song, const PlaybackOptions& options) {
    setFloatMode();
    // Before the device starts its threads, so that none of them takes the signals.
    StopSources stops;
    Player::Settings settings;
    const std::string driver = chosenAudioDriver(options.driver);
    settings.backend = [driver] { return createOutputBackend(driver); };
    settings.threads = WorkerPool::machineThreads();
    Player player(settings);
    if (player.openDevice(nullptr) != 0)
        throw CommandFailure(lastPlayerError() + "; " + options.renderHint);
    player.loadSequencer(std::move(song));
    if (options.tempo != 1.0f) player.setTempo(options.tempo);
    player.play(options.loop ? 1 : 0, 2.0f);
    if (options.start > 0.0f) player.seek(options.start);
    std::unique_ptr<SongEndWatch> endWatch;
    if (!options.loop) endWatch = std::make_unique<SongEndWatch>(player, stops);
    const Ending ending = KeyboardInput::available() ? runInTerminal(player, stops, options)
                                                     : runWithoutTerminal(player, stops, options);
    endWatch.reset();
    player.closeDevice();
    if (ending != 0) throw StoppedBySignal(ending);
}

}  // namespace lantern::app
