// The C interface of include/lantern/lantern.h over one process-wide Player.

#include <lantern/lantern.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "audio/output_choice.h"
#include "audio/player.h"
#include "engine/song_format_error.h"
#include "runtime/float_mode.h"
#include "song/sequencer.h"
#include "trusted_song.h"

// The opaque handle lantern_songOpen returns: it owns a Sequencer of its own, apart from the
// process-wide Player, and lantern_songClose destroys both; the lantern_song functions render,
// seek and measure through it, never through player().
struct lantern_song {
    std::unique_ptr<lantern::Sequencer> sequencer;
};

namespace {

using lantern::Player;

// One Player for the whole process, made on the first call that reaches it; the language runs that
// construction once even when first calls come from several threads. The backend setting is a
// factory, so chosenAudioDriver is asked when that factory runs, not while these settings are
// built.
Player& player() {
    static Player instance([] {
        Player::Settings settings;
        settings.backend = [] {
            return lantern::createOutputBackend(lantern::chosenAudioDriver());
        };
        return settings;
    }());
    return instance;
}

// Stores the message for lantern_lastError and returns the code unchanged, so a check and its
// error return fit on one line.
int failWith(int code, const char* message) {
    lantern::setPlayerError(message);
    return code;
}

}  // namespace

extern "C" {

// The first argument is ignored; only the window reaches the player.
int lantern_openDevice(void*, void* window) {
    return player().openDevice(window);
}

int lantern_closeDevice(void) {
    return player().closeDevice();
}

// With no size given, trustedSongLength reads the score and the unit tree to find where the song
// ends; any exception from that becomes LANTERN_BAD_SONG, with its reason in the error text,
// before the player sees any bytes.
int lantern_loadSong(const void* song) {
    if (song == nullptr) return failWith(LANTERN_BAD_ARGUMENT, "no song was given");
    size_t size = 0;
    try {
        size = lantern::trustedSongLength(song, lantern::standardUnitTypes());
    } catch (const std::exception& e) {
        lantern::setPlayerError(std::string("the song cannot be used: ") + e.what());
        return LANTERN_BAD_SONG;
    }
    return player().loadSong({static_cast<const uint8_t*>(song), size});
}

int lantern_loadSongBytes(const void* data, size_t size) {
    // Null data with a zero size passes on as an empty span; only null data with a nonzero size is
    // refused.
    if (data == nullptr && size > 0) return failWith(LANTERN_BAD_ARGUMENT, "no song was given");
    return player().loadSong({static_cast<const uint8_t*>(data), size});
}

int lantern_play(int loop, float positionOffset) {
    return player().play(loop, positionOffset);
}

int lantern_setStopped(void) {
    return player().setStopped();
}

int lantern_togglePlaying(void) {
    return player().togglePlaying();
}

int lantern_fadeOut(float seconds) {
    return player().fadeOut(seconds);
}

int lantern_isFadedOut(void) {
    return player().isFadedOut();
}

int lantern_hasEnded(void) {
    return player().hasEnded();
}

float lantern_getFadeGain(void) {
    return player().getFadeGain();
}

int lantern_seek(float seconds) {
    return player().seek(seconds);
}

float lantern_getPosition(void) {
    return player().getPosition();
}

float lantern_getLength(void) {
    return player().getLength();
}

int lantern_setTempo(float factor) {
    return player().setTempo(factor);
}

float lantern_getTempo(void) {
    return player().getTempo();
}

float lantern_getMeter(int index) {
    return player().getMeter(index);
}

int lantern_listEvents(lantern_EventListEntry** list, float timeOffset) {
    if (list == nullptr) return failWith(LANTERN_BAD_ARGUMENT, "no place for the list was given");
    *list = nullptr;
    // Since *list was set to null above, each return after the argument check leaves the host
    // holding either null or a filled array; a count of zero or below is returned as it is, with
    // nothing allocated.
    std::vector<lantern::EventListEntry> events;
    const int count = player().listEvents(events, timeOffset);
    if (count <= 0) return count;
    // malloc, so that hosts may also give it back with free().
    auto* entries = static_cast<lantern_EventListEntry*>(
        std::malloc(events.size() * sizeof(lantern_EventListEntry)));
    if (entries == nullptr) return failWith(-1, "no memory for the event list");
    for (size_t i = 0; i < events.size(); ++i)
        entries[i] = {events[i].message, events[i].time};
    *list = entries;
    return count;
}

void lantern_freeEventList(lantern_EventListEntry* list) {
    std::free(list);
}

int lantern_addTrigger(lantern_LevelTrigger* trigger) {
    return player().addTrigger(trigger);
}

int lantern_removeTrigger(lantern_LevelTrigger* trigger) {
    return player().removeTrigger(trigger);
}

int lantern_addTap(lantern_TapCallback callback, void* userValue) {
    return player().addTap(callback, userValue);
}

int lantern_removeTap(lantern_TapCallback callback) {
    return player().removeTap(callback);
}

const char* lantern_lastError(void) {
    return lantern::lastPlayerError().c_str();
}

// Returns null on failure, with the reason in lantern_lastError; song format errors and any other
// exception get different prefixes. As in lantern_loadSongBytes, null data is accepted only with a
// size of zero.
lantern_song* lantern_songOpen(const void* data, size_t size) {
    if (data == nullptr && size > 0) {
        failWith(LANTERN_BAD_ARGUMENT, "no song was given");
        return nullptr;
    }
    try {
        auto sequencer = lantern::Sequencer::load({static_cast<const uint8_t*>(data), size});
        return new lantern_song{std::move(sequencer)};
    } catch (const lantern::SongFormatError& e) {
        lantern::setPlayerError(std::string("the song cannot be used: ") + e.what());
    } catch (const std::exception& e) {
        lantern::setPlayerError(std::string("the song cannot be loaded: ") + e.what());
    }
    return nullptr;
}

int lantern_songRender(lantern_song* song, float* interleaved, int frames) {
    // A null handle gives LANTERN_NO_SONG, not LANTERN_BAD_ARGUMENT; zero frames are allowed even
    // with a null buffer.
    if (song == nullptr) return failWith(LANTERN_NO_SONG, "no song was given");
    if (frames < 0 || (interleaved == nullptr && frames > 0))
        return failWith(LANTERN_BAD_ARGUMENT, "the buffer or frame count is not valid");
    // The engine switches the thread it renders on to flush denormals; a host's own thread gets
    // its floating-point mode back afterwards.
    lantern::KeepFloatMode keep;
    song->sequencer->render(interleaved, frames);
    return LANTERN_OK;
}

int lantern_songSeek(lantern_song* song, float seconds) {
    if (song == nullptr) return failWith(LANTERN_NO_SONG, "no song was given");
    song->sequencer->seek(seconds);
    return LANTERN_OK;
}

float lantern_songLength(lantern_song* song) {
    // The return is a float, so a null handle yields 0 seconds; the LANTERN_NO_SONG code is
    // dropped and only the message is kept.
    if (song == nullptr) {
        failWith(LANTERN_NO_SONG, "no song was given");
        return 0.0f;
    }
    return song->sequencer->lengthSeconds();
}

void lantern_songClose(lantern_song* song) {
    delete song;
}

}  // extern "C"
