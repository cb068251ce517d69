/*
 * Connects the looping buffer to a JACK client: create opens the client, playLooping starts its
 * process cycles, and each cycle copies the next written bytes out of the buffer and splits the
 * interleaved stereo into the two port buffers. readPlayCursor is what the device polls, and it
 * reports failure once the server has gone.
 */
#include "audio/jack_backend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lantern {

bool JackBackend::create() {
    // An unset or empty LANTERN_JACK_NAME falls back to "lantern"; the client is opened without a
    // MIDI input.
    const char* name = std::getenv("LANTERN_JACK_NAME");
    if (!client_.open(name != nullptr && *name != '\0' ? name : "lantern", false))
        return fail(client_.failure());
    return true;
}

bool JackBackend::createLoopingBuffer(const OutputFormat&, uint32_t bytes) {
    buffer_.allocate(bytes);
    return true;
}

bool JackBackend::playLooping() {
    // The outputs are not connected to playback ports here; other programs connect to them.
    if (!client_.start(&JackBackend::play, this, false)) return fail(client_.failure());
    return true;
}

bool JackBackend::readPlayCursor(uint32_t& play) {
    if (client_.serverGone()) return fail("the JACK server stopped");
    play = buffer_.playCursor();
    return true;
}

void JackBackend::play(const JackCycle& cycle, void* self) {
    static_cast<JackBackend*>(self)->play(cycle);
}

void JackBackend::play(const JackCycle& cycle) {
    // The cycle goes in pieces of at most PIECE_FRAMES, so the fixed piece_ array is enough: a
    // 2048-frame cycle takes two pieces of 1024.
    for (int done = 0; done < cycle.frames;) {
        const int n = std::min(cycle.frames - done, PIECE_FRAMES);
        const uint32_t bytes = static_cast<uint32_t>(n) * 2 * sizeof(float);
        const uint32_t got = buffer_.play(reinterpret_cast<uint8_t*>(piece_.data()), bytes);
        // Bytes the buffer could not supply because the device is late are zeroed, so the tail of
        // the piece plays silence.
        std::memset(reinterpret_cast<uint8_t*>(piece_.data()) + got, 0, bytes - got);
        for (int i = 0; i < n; ++i) {
            cycle.left[done + i] = piece_[static_cast<size_t>(2 * i)];
            cycle.right[done + i] = piece_[static_cast<size_t>(2 * i + 1)];
        }
        done += n;
    }
}

}  // namespace lantern
