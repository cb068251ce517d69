#include "app/builtin_song.h"

#include <memory>
#include <vector>

#include "engine/engine_context.h"
#include "engine/unit_writer.h"
#include "song/song_file.h"
#include "song/unit_types.h"

namespace lantern::app {

namespace {

// PLACEHOLDER until "brittle lanterns" itself is written: a score of one bar of quarter notes
// and a synthesizer that is only the root mixer, written with the engine's own writers. It
// loads and plays like any song (in silence, as the mixer has no instruments yet). Replace the
// body of this function with the real song's bytes.
std::vector<uint8_t> placeholderSong() {
    SongFile song;
    song.score.secondsPerTick = 0.5 / 480;  // 480 ticks per beat at 120 beats per minute
    song.score.tempo = 120.0f;
    std::vector<SongEvent> notes;
    for (int32_t beat = 0; beat < 4; ++beat) {
        notes.push_back({0x90, static_cast<uint8_t>(60 + 2 * beat), 96, 0, beat * 480});
        notes.push_back({0x80, static_cast<uint8_t>(60 + 2 * beat), 0, 0, beat * 480 + 400});
    }
    song.score.channels.push_back(ChannelScore::fromEvents(0, notes));

    EngineContext context;
    context.tempo = song.score.tempo;
    std::unique_ptr<Unit> root(standardUnitTypes().createUnit(context, nullptr, TYPE_ROOT_MIXER));
    song.unitTree = writeUnitTreeChunk(*root, 0);
    return writeSong(song);
}

}  // namespace

std::span<const uint8_t> builtinSong() {
    static const std::vector<uint8_t> song = placeholderSong();
    return song;
}

}  // namespace lantern::app
