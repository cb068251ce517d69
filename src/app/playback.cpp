#include "app/playback.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/command_failure.h"
#include "audio/output_choice.h"
#include "audio/player.h"
#include "runtime/float_mode.h"

namespace lantern::app {

namespace {

// Shows the two texts in a message box when there is a display; otherwise on the terminal,
// where Enter (or the end of the input) is the OK.
void waitForOk() {
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, PLAYING_CAPTION, PLAYING_TEXT,
                                 nullptr) == 0)
        return;
    std::printf("%s\n%s\n", PLAYING_CAPTION, PLAYING_TEXT);
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

// Ends the program once a song that does not loop is over: its last event delivered and its
// sound died away (a second below -80 dB), plus the time the output needs to play what is
// buffered. The user may still press OK before.
class SongEndWatch {
  public:
    explicit SongEndWatch(Player& player) : player_(player) {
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
                player_.closeDevice();
                std::fflush(stdout);
                // The main thread may sit in a message box that nothing else can close.
                std::_Exit(0);
            }
        }
    }

    Player& player_;
    std::atomic<int64_t> quietFrames_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

void playUntilOk(std::unique_ptr<Sequencer> song, const PlaybackOptions& options) {
    setFloatMode();
    Player::Settings settings;
    const std::string driver = chosenAudioDriver(options.driver);
    settings.backend = [driver] { return createOutputBackend(driver); };
    Player player(settings);
    if (player.openDevice(nullptr) != 0)
        throw CommandFailure(lastPlayerError() + "; " + options.renderHint);
    player.loadSequencer(std::move(song));
    if (options.tempo != 1.0f) player.setTempo(options.tempo);
    player.play(options.loop ? 1 : 0, 2.0f);
    if (options.start > 0.0f) player.seek(options.start);
    std::unique_ptr<SongEndWatch> endWatch;
    if (!options.loop) endWatch = std::make_unique<SongEndWatch>(player);
    waitForOk();
    endWatch.reset();
    player.closeDevice();
}

}  // namespace lantern::app
