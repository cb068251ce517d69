// Any bytes may arrive as a song file: loading either succeeds or throws SongFormatError, and a
// song that loads renders finite samples, seeks and changes tempo without a fault, and dumps to
// a patch and a score (or dump says in one line why it cannot give the song back unchanged).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "authoring/song_compiler.h"
#include "engine/song_format_error.h"
#include "finite_render.h"
#include "song/sequencer.h"

namespace {
constexpr std::string_view UNCHANGED_REFUSAL = "a patch cannot give back unchanged";
}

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
        // Dump checks its own patch by building it again, and refuses in one line a song whose
        // unit tree holds stored values that no patch gives back byte for byte (mutated songs
        // can): that is its guard at work. Any other refusal of a song that loads is a fault.
        if (std::string_view(e.what()).find(UNCHANGED_REFUSAL) != std::string_view::npos) return 0;
        std::fprintf(stderr, "a song that loads does not dump: %s\n", e.what());
        std::abort();
    }
    return 0;
}
