/*
 * Plays the looping buffer out through an SDL audio device: create starts SDL's audio subsystem,
 * createLoopingBuffer opens the default device with fill as its callback, and playLooping unpauses
 * it. SDL's thread then calls fill, which drains the buffer and pads with silence. stop and
 * release raise stopping_ so a waiting callback gives up at once.
 */
#include "audio/sdl_backend.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lantern {

SdlBackend::~SdlBackend() {
    release();
}

bool SdlBackend::create() {
    // Overwrite flag 0: a PULSE_LATENCY_MSEC the user set already is kept.
    setenv("PULSE_LATENCY_MSEC", PULSE_LATENCY, 0);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return fail(std::string("SDL could not start its audio: ") + SDL_GetError());
    initialized_ = true;
    return true;
}

// Exclusive use of a device is a Windows notion; the sound server shares the device.
bool SdlBackend::setExclusiveLevel(void*) {
    return true;
}

bool SdlBackend::createLoopingBuffer(const OutputFormat& format, uint32_t bytes) {
    buffer_.allocate(bytes);
    SDL_AudioSpec wanted{};
    wanted.freq = format.sampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = static_cast<uint8_t>(format.channels);
    wanted.samples = PERIOD_FRAMES;
    wanted.callback = &SdlBackend::fill;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // Allowed changes 0: SDL converts from the requested float format, rate and channels itself.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0)
        return fail(std::string("the default audio device could not be opened: ") + SDL_GetError());
    return true;
}

bool SdlBackend::playLooping() {
    stopping_.store(false, std::memory_order_relaxed);
    SDL_PauseAudioDevice(device_, 0);
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING)
        return fail(std::string("the audio device would not start playing: ") + SDL_GetError());
    return true;
}

bool SdlBackend::readPlayCursor(uint32_t& play) {
    play = buffer_.playCursor();
    return true;
}

void SdlBackend::stop() {
    stopping_.store(true, std::memory_order_relaxed);
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
}

void SdlBackend::release() {
    stopping_.store(true, std::memory_order_relaxed);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    // SDL's audio subsystem is quit only if create started it.
    if (initialized_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    initialized_ = false;
}

void SdlBackend::fill(void* self, uint8_t* stream, int length) {
    static_cast<SdlBackend*>(self)->fill(stream, static_cast<uint32_t>(length));
}

// Takes what the buffer holds, then polls every 1 ms for the rest until stopping is raised or
// LATE_BLOCK_WAIT_MS pass, and zero-fills whatever is still missing. For stereo float, 1024 frames
// are 8192 bytes.
void SdlBackend::fill(uint8_t* stream, uint32_t length) {
    uint32_t done = buffer_.play(stream, length);
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(LATE_BLOCK_WAIT_MS);
    while (done < length && !stopping_.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done += buffer_.play(stream + done, length - done);
    }
    std::memset(stream + done, 0, length - done);
}

}  // namespace lantern
