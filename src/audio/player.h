#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <lantern/lantern.h>

#include "audio/direct_sound_device.h"
#include "audio/level_trigger.h"
#include "song/sequencer.h"

namespace lantern {

// The player's control interface: open the device, load a song, play, pause, seek, fade, change
// the tempo, ask for position, length and load, list the events, and register taps and level
// triggers. Results follow lantern.h: 0 done, 1 no device, 2 no song or not playing, and the
// further codes there. A failure also leaves a message in lastPlayerError() on the calling
// thread.
//
// The operations may be called from any thread, one at a time (they serialise among
// themselves), while the device streams. None of them waits for the streaming thread for longer
// than the render in progress.
class Player {
  public:
    using BackendFactory = std::function<std::unique_ptr<OutputBackend>()>;

    struct Settings {
        BackendFactory backend;
        AudioDevice::Options device;
        const UnitTypeTable* types = &standardUnitTypes();
        // The threads that render a song's channel strips (Sequencer::setThreads).
        int threads = 1;
    };

    explicit Player(Settings settings);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // 0, or the start step that failed (the device is then not kept).
    int openDevice(void* window);
    int closeDevice();
    // Checks the song first: a malformed one gives LANTERN_BAD_SONG and changes nothing.
    int loadSong(std::span<const uint8_t> song);
    // The same for a song loaded already.
    int loadSequencer(std::unique_ptr<Sequencer> sequencer);
    int play(int loop, float positionOffset);
    int setStopped();
    int togglePlaying();
    // A real pause: the output goes silent and the song and its position hold until resumed.
    // Unlike setStopped and togglePlaying, which only change the flag hosts read.
    int setPaused(bool paused);
    bool isPaused() const;  // false without a device
    // Output samples limited to full scale since the device opened; 0 without a device.
    int64_t clippedSamples() const;
    int fadeOut(float seconds);
    int isFadedOut();
    int hasEnded();
    float getFadeGain();
    int seek(float seconds);
    float getPosition();
    // Where the song itself is, in seconds at the current tempo (it goes back when the song
    // loops; getPosition counts on); 2.0 without a song, 1.0 without a device, like it.
    float getSongPosition();
    float getLength();
    int setTempo(float factor);
    float getTempo();
    float getMeter(int index);
    // The song's events in delivery order: their count, 0 without a device, -2 without a song
    // (the list is then empty). Restarts the song.
    int listEvents(std::vector<EventListEntry>& list, float timeOffset);
    int addTrigger(LevelTrigger* trigger);
    int removeTrigger(LevelTrigger* trigger);
    int addTap(lantern_TapCallback callback, void* userValue);
    int removeTap(lantern_TapCallback callback);

    bool isPlaying() const;

  private:
    class SongSource;

    // With the lock held: the device, and the song when `needSong`, or the failure code.
    int require(bool needSong) const;
    int requirePlaying() const;

    Settings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<DirectSoundDevice> device_;
    std::unique_ptr<SongSource> song_;
    bool playing_ = false;
    std::vector<AudioTap> taps_;
    std::vector<LevelTrigger*> triggers_;
};

// The message for the last failed player operation on this thread, "" if none failed.
const std::string& lastPlayerError();
// Records a failure message for the calling thread (the C interface adds its own).
void setPlayerError(std::string message);

}  // namespace lantern
