// The functions the WebAssembly module exports to lantern.js and the worklet: opening songs
// (the built-in one, a .song, a patch with its score, a standard MIDI file played with the
// General MIDI set), rendering them offline, and the player
// that runs in the AudioWorklet. Failures leave their message in lantern_web_lastError(), worded
// as the command line words them.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/builtin_song.h"
#include "authoring/general_midi.h"
#include "authoring/patch_json.h"
#include "authoring/song_compiler.h"
#include "browser_player.h"
#include "engine/song_format_error.h"
#include "general_midi_set.h"

using lantern::Sequencer;
using lantern::web::BrowserPlayer;

namespace {

constexpr float SAMPLE_RATE = 44100.0f;
constexpr const char* BUILTIN_TITLE = "brittle lanterns by orv/wen";
constexpr const char* SET_NAME = "the program's General MIDI set";

std::string lastError;
// Parsed once, when lantern.js hands over the set's unpacked text.
std::optional<lantern::Json> generalMidiSet;

// A song ready to play, with the bytes that the worklet's own module instance loads again.
struct WebSong {
    std::string title;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Sequencer> sequencer;
};

// Runs `open`, turning a failure into a null result and a message.
template <typename Open>
WebSong* guarded(Open open) {
    try {
        return open();
    } catch (const lantern::PatchError& e) {
        lastError = e.what();
    } catch (const std::exception& e) {
        lastError = std::string("unexpected failure: ") + e.what();
    }
    return nullptr;
}

WebSong* songFromBytes(std::string title, const std::string& name, std::vector<uint8_t> bytes) {
    try {
        std::unique_ptr<Sequencer> sequencer = Sequencer::load(bytes);
        return new WebSong{std::move(title), std::move(bytes), std::move(sequencer)};
    } catch (const lantern::SongFormatError& e) {
        lastError = lantern::describeSongError(name, e);
        return nullptr;
    }
}

// The patch's "title" where it gives one, else its file name.
std::string patchTitle(const std::string& patchName) {
    const std::vector<uint8_t> text = lantern::readFileBytes(patchName, "patch");
    const lantern::Json patch =
        lantern::parsePatchText({reinterpret_cast<const char*>(text.data()), text.size()});
    if (patch.is_object() && patch.contains("title") && patch["title"].is_string())
        return patch["title"].get<std::string>();
    return patchName;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* lantern_web_lastError() {
    return lastError.c_str();
}

EMSCRIPTEN_KEEPALIVE WebSong* lantern_web_openBuiltinSong() {
    return guarded([] {
        const std::span<const uint8_t> song = lantern::app::builtinSong();
        return songFromBytes(BUILTIN_TITLE, "the program's own song", {song.begin(), song.end()});
    });
}

EMSCRIPTEN_KEEPALIVE WebSong* lantern_web_openSong(const char* name, const uint8_t* bytes,
                                                   size_t size) {
    return guarded([&] { return songFromBytes(name, name, {bytes, bytes + size}); });
}

// Dropped files land in the module's in-memory file system under their own names, so that a
// patch finds the score it names and messages name the files as the user knows them.
EMSCRIPTEN_KEEPALIVE int lantern_web_writeFile(const char* name, const uint8_t* bytes,
                                               size_t size) {
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        lastError = std::string("cannot keep '") + name + "' in the page's memory";
        return 0;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void lantern_web_removeFile(const char* name) {
    std::remove(name);
}

// `scoreName` (or null for the score the patch names) was written with lantern_web_writeFile.
EMSCRIPTEN_KEEPALIVE WebSong* lantern_web_openPatch(const char* patchName, const char* scoreName) {
    return guarded([&] {
        std::optional<std::filesystem::path> score;
        if (scoreName != nullptr) score = scoreName;
        lantern::CompiledSong compiled = lantern::compilePatchFile(patchName, score);
        return songFromBytes(patchTitle(patchName), patchName, std::move(compiled.bytes));
    });
}

EMSCRIPTEN_KEEPALIVE const uint8_t* lantern_web_packedGeneralMidiSet() {
    return lantern::web::packedGeneralMidiSet().data();
}

EMSCRIPTEN_KEEPALIVE size_t lantern_web_packedGeneralMidiSetSize() {
    return lantern::web::packedGeneralMidiSet().size();
}

// `text`: the set unpacked from lantern_web_packedGeneralMidiSet by the browser.
EMSCRIPTEN_KEEPALIVE int lantern_web_setGeneralMidiSet(const char* text, size_t size) {
    try {
        generalMidiSet = lantern::parsePatchText({text, size});
        return 1;
    } catch (const lantern::PatchError& e) {
        lastError = std::string(SET_NAME) + ": " + e.what();
        return 0;
    }
}

// A standard MIDI file compiled with the General MIDI set; the song is called by its file name.
EMSCRIPTEN_KEEPALIVE WebSong* lantern_web_openMidi(const char* name, const uint8_t* bytes,
                                                   size_t size) {
    return guarded([&]() -> WebSong* {
        if (!generalMidiSet) {
            lastError = std::string(SET_NAME) +
                        " is not available: this browser cannot unpack it (it has no "
                        "DecompressionStream)";
            return nullptr;
        }
        lantern::CompiledSong compiled;
        try {
            compiled = lantern::compileGeneralMidi({bytes, size}, name, *generalMidiSet);
        } catch (const lantern::InputFileError&) {
            throw;  // names the MIDI file itself
        } catch (const lantern::PatchError& e) {
            lastError = std::string(SET_NAME) + ": " + e.what();
            return nullptr;
        }
        return songFromBytes(name, name, std::move(compiled.bytes));
    });
}

EMSCRIPTEN_KEEPALIVE void lantern_web_songClose(WebSong* song) {
    delete song;
}

EMSCRIPTEN_KEEPALIVE const char* lantern_web_songTitle(WebSong* song) {
    return song->title.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* lantern_web_songBytes(WebSong* song) {
    return song->bytes.data();
}

EMSCRIPTEN_KEEPALIVE size_t lantern_web_songSize(WebSong* song) {
    return song->bytes.size();
}

EMSCRIPTEN_KEEPALIVE float lantern_web_songLength(WebSong* song) {
    return song->sequencer->lengthSeconds();
}

EMSCRIPTEN_KEEPALIVE void lantern_web_songRender(WebSong* song, float* interleaved, int frames) {
    song->sequencer->render(interleaved, frames);
}

EMSCRIPTEN_KEEPALIVE BrowserPlayer* lantern_web_playerCreate() {
    return new BrowserPlayer();
}

// Hands the song's synthesizer to the player; the song record is closed.
EMSCRIPTEN_KEEPALIVE void lantern_web_playerLoad(BrowserPlayer* player, WebSong* song, int loop) {
    song->sequencer->setLoop(loop != 0);
    player->setSong(std::move(song->sequencer));
    delete song;
}

EMSCRIPTEN_KEEPALIVE void lantern_web_playerSeek(BrowserPlayer* player, float seconds) {
    player->seek(seconds);
}

EMSCRIPTEN_KEEPALIVE void lantern_web_playerSetTempo(BrowserPlayer* player, float factor) {
    player->setTempo(factor);
}

EMSCRIPTEN_KEEPALIVE void lantern_web_playerSetLoop(BrowserPlayer* player, int loop) {
    if (player->song() != nullptr) player->song()->setLoop(loop != 0);
}

EMSCRIPTEN_KEEPALIVE float lantern_web_playerPosition(BrowserPlayer* player) {
    return player->song() ? static_cast<float>(player->song()->position()) / SAMPLE_RATE : 0.0f;
}

EMSCRIPTEN_KEEPALIVE float lantern_web_playerLength(BrowserPlayer* player) {
    return player->song() ? player->song()->lengthSeconds() : 0.0f;
}

EMSCRIPTEN_KEEPALIVE int lantern_web_playerEnded(BrowserPlayer* player) {
    return player->song() && player->song()->hasEnded() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const float* lantern_web_playerRenderBlock(BrowserPlayer* player) {
    player->renderBlock();
    return player->block();
}

EMSCRIPTEN_KEEPALIVE int lantern_web_playerFireCount(BrowserPlayer* player) {
    return static_cast<int>(player->fires().size());
}

// Fires as pairs of 32-bit words: the slot (an integer), the time (a float, seconds).
EMSCRIPTEN_KEEPALIVE const BrowserPlayer::Fire* lantern_web_playerFires(BrowserPlayer* player) {
    return player->fires().data();
}

EMSCRIPTEN_KEEPALIVE int lantern_web_playerAddTrigger(BrowserPlayer* player, float frequency,
                                                      float q, float expansion, float attackTime,
                                                      float releaseTime, float threshold,
                                                      float holdTime) {
    lantern_LevelTrigger settings{};
    settings.frequency = frequency;
    settings.q = q;
    settings.expansion = expansion;
    settings.attackTime = attackTime;
    settings.releaseTime = releaseTime;
    settings.threshold = threshold;
    settings.holdTime = holdTime;
    return player->addTrigger(settings);
}

EMSCRIPTEN_KEEPALIVE void lantern_web_playerRemoveTrigger(BrowserPlayer* player, int slot) {
    player->removeTrigger(slot);
}

}  // extern "C"
