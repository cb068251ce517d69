/*
 * Keeps the open device, the loaded song and the registered taps and triggers behind one mutex,
 * and turns each control call into checked calls on DirectSoundDevice and Sequencer. Every
 * operation takes the lock and asks require or requirePlaying whether the device and song it needs
 * are there. On a missing one it returns that code and stores a message for the calling thread
 * through failWith. Taps and triggers live in the player's own vectors and are handed to the
 * device whenever they change and again by openDevice, so they outlast a device that closes. A
 * song lives only with the device it was attached to: openDevice and closeDevice drop it, so
 * loading follows opening.
 */
#include "audio/player.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/realtime_priority.h"
#include "engine/song_format_error.h"

namespace lantern {

namespace {

// Per thread, so a failure on one thread never shows up in lastPlayerError on another.
thread_local std::string lastError;

// Turns frame counts into seconds: 441000 frames times this is 10.0 seconds.
constexpr float INV_SAMPLE_RATE = 1.0f / 44100.0f;

// Returns the code it was given, so a check can record its message and fail in one return
// statement.
int failWith(int code, std::string message) {
    setPlayerError(std::move(message));
    return code;
}

}  // namespace

const std::string& lastPlayerError() {
    return lastError;
}

void setPlayerError(std::string message) {
    lastError = std::move(message);
}

// The song as the device plays it.
class Player::SongSource : public RenderSource {
  public:
    // Owns the sequencer; the device is given only a raw pointer to this object (see
    // loadSequencer).
    explicit SongSource(std::unique_ptr<Sequencer> sequencer) : sequencer(std::move(sequencer)) {}
    void render(float* interleaved, int frames) override { sequencer->render(interleaved, frames); }
    std::unique_ptr<Sequencer> sequencer;
};

Player::Player(Settings settings) : settings_(std::move(settings)) {
    // Capacity for the most entries addTap and addTrigger ever allow, so the vectors never
    // reallocate afterwards.
    taps_.reserve(DirectSoundDevice::MAX_TAPS);
    triggers_.reserve(DirectSoundDevice::MAX_TRIGGERS);
}

Player::~Player() {
    closeDevice();
}

// Caller holds mutex_. The device is checked first, so with neither device nor song the result is
// LANTERN_NO_DEVICE.
int Player::require(bool needSong) const {
    if (!device_) return failWith(LANTERN_NO_DEVICE, "no audio device is open: open it first");
    if (needSong && !song_) return failWith(LANTERN_NO_SONG, "no song is loaded: load one first");
    return LANTERN_OK;
}

int Player::requirePlaying() const {
    if (!device_) return failWith(LANTERN_NO_DEVICE, "no audio device is open: open it first");
    // A cleared playing flag and a missing song both give LANTERN_NO_SONG.
    if (!playing_ || !song_)
        return failWith(LANTERN_NO_SONG, "playback is not running: play the song first");
    return LANTERN_OK;
}

// A device that is already open is closed first: two streams would play at once otherwise.
int Player::openDevice(void* window) {
    std::lock_guard lock(mutex_);
    // The old device is stopped before it is destroyed, and its song goes with it, so after a
    // reopen a song must be loaded again.
    if (device_) {
        device_->stop();
        device_.reset();
        song_.reset();
    }
    playing_ = false;
    auto device = std::make_unique<DirectSoundDevice>(settings_.backend(), settings_.device);
    // Triggers registered on a device before start afresh, at the new device's position 0.
    for (LevelTrigger* trigger : triggers_)
        resetLevelTrigger(*trigger, 0);
    // Taps and triggers registered earlier, with no device or on a previous one, are handed over
    // before the stream starts.
    device->setTaps(taps_);
    device->setTriggers(triggers_);
    const int result = device->start(window);
    // On failure the new device is destroyed on return and device_ stays empty; any earlier device
    // was already closed above.
    if (result != AudioDevice::START_OK)
        return failWith(result, "the audio output could not start: " + device->startFailure());
    device_ = std::move(device);
    return LANTERN_OK;
}

int Player::closeDevice() {
    std::lock_guard lock(mutex_);
    if (device_) device_->stop();
    device_.reset();
    song_.reset();
    playing_ = false;
    return LANTERN_OK;
}

int Player::loadSong(std::span<const uint8_t> song) {
    {
        // The lock covers only this check, so parsing below does not block other calls;
        // loadSequencer takes it again and checks the device again, since it may have closed
        // meanwhile.
        std::lock_guard lock(mutex_);
        if (const int code = require(false)) return code;
    }
    std::unique_ptr<Sequencer> sequencer;
    try {
        sequencer = Sequencer::load(song, *settings_.types);
    } catch (const SongFormatError& e) {
        return failWith(LANTERN_BAD_SONG, std::string("the song cannot be used: ") + e.what());
    } catch (const std::exception& e) {
        return failWith(LANTERN_BAD_SONG, std::string("the song cannot be loaded: ") + e.what());
    }
    return loadSequencer(std::move(sequencer));
}

int Player::loadSequencer(std::unique_ptr<Sequencer> sequencer) {
    std::lock_guard lock(mutex_);
    if (const int code = require(false)) return code;
    playing_ = false;
    // Workers get the priority request only when settings_.device.realtimePriority is set;
    // otherwise no hook is passed.
    sequencer->setThreads(settings_.threads, settings_.device.realtimePriority
                                                 ? &requestRealtimePriorityForWorker
                                                 : nullptr);
    auto source = std::make_unique<SongSource>(std::move(sequencer));
    // The device is switched to the new source first; assigning song_ then destroys the previous
    // one.
    device_->attachSource(source.get());
    // The device can no longer reach the song it played before: it goes now.
    song_ = std::move(source);
    return LANTERN_OK;
}

int Player::play(int loop, float positionOffset) {
    std::lock_guard lock(mutex_);
    if (const int code = require(true)) return code;
    song_->sequencer->setLoop(loop != 0);
    song_->sequencer->seek(0.0f);
    // The song restarts at 0 while the device clock starts positionOffset seconds below zero;
    // getPosition reports 0 until the clock passes zero.
    device_->setPosition(-Sequencer::framesAt(positionOffset));
    playing_ = true;
    return LANTERN_OK;
}

int Player::setStopped() {
    {
        std::lock_guard lock(mutex_);
        if (const int code = require(false)) return code;
        playing_ = false;
    }
    // The wait happens after the lock is released, so other operations can run during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return LANTERN_OK;
}

int Player::togglePlaying() {
    std::lock_guard lock(mutex_);
    if (const int code = require(false)) return code;
    // Needs only a device: with no song the flag can become true, yet requirePlaying still refuses
    // because it checks song_ as well.
    playing_ = !playing_;
    return LANTERN_OK;
}

int Player::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    if (const int code = require(false)) return code;
    device_->setPaused(paused);
    return LANTERN_OK;
}

bool Player::isPaused() const {
    std::lock_guard lock(mutex_);
    // Answers false rather than a code when no device is open.
    return device_ && device_->paused();
}

int64_t Player::clippedSamples() const {
    std::lock_guard lock(mutex_);
    return device_ ? device_->clippedSamples() : 0;
}

bool Player::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

int Player::fadeOut(float seconds) {
    std::lock_guard lock(mutex_);
    if (const int code = requirePlaying()) return code;
    song_->sequencer->fadeOut(seconds);
    return LANTERN_OK;
}

int Player::isFadedOut() {
    std::lock_guard lock(mutex_);
    if (const int code = requirePlaying()) return code;
    // Faded out once the gain is under 0.001, that is below -60 dB.
    return song_->sequencer->fadeGain() < 0.001f ? 1 : 0;
}

int Player::hasEnded() {
    std::lock_guard lock(mutex_);
    if (const int code = requirePlaying()) return code;
    return song_->sequencer->hasEnded() ? 1 : 0;
}

float Player::getFadeGain() {
    std::lock_guard lock(mutex_);
    // Failure codes come back as floats: 1.0 without a device, 2.0 without a song or playback.
    if (const int code = requirePlaying()) return static_cast<float>(code);
    return song_->sequencer->fadeGain();
}

int Player::seek(float seconds) {
    std::lock_guard lock(mutex_);
    if (const int code = require(true)) return code;
    song_->sequencer->seek(seconds);
    // Moves the song and the device clock together; unlike play, there is no lead-in below zero.
    device_->setPosition(Sequencer::framesAt(seconds));
    return LANTERN_OK;
}

float Player::getPosition() {
    std::lock_guard lock(mutex_);
    if (const int code = require(true)) return static_cast<float>(code);
    const int64_t frames = device_->position();
    // Negative positions, during play's lead-in, read as 0.
    return frames < 0 ? 0.0f : static_cast<float>(frames) * INV_SAMPLE_RATE;
}

float Player::getSongPosition() {
    std::lock_guard lock(mutex_);
    if (const int code = require(true)) return static_cast<float>(code);
    return static_cast<float>(song_->sequencer->position()) * INV_SAMPLE_RATE;
}

float Player::getLength() {
    std::lock_guard lock(mutex_);
    if (const int code = require(true)) return static_cast<float>(code);
    return song_->sequencer->lengthSeconds();
}

int Player::setTempo(float factor) {
    std::lock_guard lock(mutex_);
    if (const int code = require(true)) return code;
    song_->sequencer->setTempo(factor);
    return LANTERN_OK;
}

float Player::getTempo() {
    std::lock_guard lock(mutex_);
    // Unlike most getters here, failure gives 0.0, not the code.
    if (require(true) != LANTERN_OK) return 0.0f;
    return song_->sequencer->tempoFactor();
}

float Player::getMeter(int index) {
    std::lock_guard lock(mutex_);
    // Needs only a device; the index goes to the device as given.
    if (require(false) != LANTERN_OK) return 0.0f;
    return device_->loadMeter(index);
}

int Player::listEvents(std::vector<EventListEntry>& list, float timeOffset) {
    std::lock_guard lock(mutex_);
    // Cleared first, so the list is empty on every failure; the codes are then mapped to 0 and -2.
    list.clear();
    if (const int code = require(true)) return code == LANTERN_NO_DEVICE ? 0 : -2;
    return song_->sequencer->extractEvents(list, timeOffset);
}

// A record that is registered already stays as it is: running it twice per render would
// advance its filters twice.
int Player::addTrigger(LevelTrigger* trigger) {
    // Checks run in order: device, null record, already registered (accepted without change), the
    // record's own problem text, then room in the table.
    std::lock_guard lock(mutex_);
    if (const int code = require(false)) return code;
    if (trigger == nullptr) return failWith(LANTERN_BAD_ARGUMENT, "no trigger record was given");
    if (std::find(triggers_.begin(), triggers_.end(), trigger) != triggers_.end())
        return LANTERN_OK;
    if (const std::string problem = levelTriggerProblem(*trigger); !problem.empty())
        return failWith(LANTERN_BAD_ARGUMENT, problem);
    if (triggers_.size() == DirectSoundDevice::MAX_TRIGGERS)
        return failWith(LANTERN_TABLE_FULL,
                        "32 level triggers are registered already: remove one first");
    // The trigger starts from the device's current position, and the whole table is handed to the
    // device again.
    resetLevelTrigger(*trigger, device_->position());
    triggers_.push_back(trigger);
    device_->setTriggers(triggers_);
    return LANTERN_OK;
}

int Player::removeTrigger(LevelTrigger* trigger) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(triggers_.begin(), triggers_.end(), trigger);
    if (it == triggers_.end()) return LANTERN_OK;
    *it = triggers_.back();
    triggers_.pop_back();
    if (device_) device_->setTriggers(triggers_);
    return LANTERN_OK;
}

int Player::addTap(lantern_TapCallback callback, void* userValue) {
    std::lock_guard lock(mutex_);
    // Needs no device; a tap added before openDevice reaches the device there. The same callback
    // may be added more than once.
    if (callback == nullptr) return failWith(LANTERN_BAD_ARGUMENT, "no tap callback was given");
    if (taps_.size() == DirectSoundDevice::MAX_TAPS)
        return failWith(LANTERN_TABLE_FULL,
                        "32 audio taps are registered already: remove one first");
    taps_.push_back({callback, userValue});
    if (device_) device_->setTaps(taps_);
    return LANTERN_OK;
}

int Player::removeTap(lantern_TapCallback callback) {
    std::lock_guard lock(mutex_);
    // Matches on the callback alone, whatever its userValue, and removes only the first match.
    const auto it = std::find_if(taps_.begin(), taps_.end(),
                                 [&](const AudioTap& tap) { return tap.callback == callback; });
    if (it == taps_.end()) return LANTERN_OK;
    *it = taps_.back();
    taps_.pop_back();
    if (device_) device_->setTaps(taps_);
    return LANTERN_OK;
}

}  // namespace lantern
