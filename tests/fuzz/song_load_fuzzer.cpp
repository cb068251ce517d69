// Any bytes may arrive as a song file: loading either succeeds or throws SongFormatError, and a
// song that loads renders finite samples, seeks and changes tempo without a fault, and dumps to
// a patch and a score.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "authoring/song_compiler.h"
#include "engine/song_format_error.h"
#include "finite_render.h"
#include "song/sequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<lantern::Sequencer> song;
    try {
        song = lantern::Sequencer::load(std::span(data, size));
    } catch (const lantern::SongFormatError&) {
        return 0;
    }
    lantern::fuzz::renderFinite(*song, 4);
    std::vector<lantern::EventListEntry> events;
    song->extractEvents(events, 0.0f);
    try {
        lantern::decompileSong(std::span(data, size));
    } catch (const lantern::PatchError& e) {
        std::fprintf(stderr, "a song that loads does not dump: %s\n", e.what());
        std::abort();
    }
    return 0;
}
