// Any text may arrive as a patch: building either succeeds or throws PatchError (one line that
// says where), and a song built from it renders finite samples.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "authoring/song_compiler.h"
#include "finite_render.h"
#include "song/sequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lantern::CompiledSong song;
    try {
        lantern::Json patch =
            lantern::parsePatchText(std::string_view(reinterpret_cast<const char*>(data), size));
        // A score is a file of its own, fuzzed by the MIDI target; a patch may name any path.
        if (patch.is_object()) patch.erase("score");
        song = lantern::compilePatch(patch, "/nonexistent");
    } catch (const lantern::PatchError&) {
        return 0;
    }
    lantern::fuzz::renderFinite(*lantern::Sequencer::load(song.bytes), 2);
    return 0;
}
