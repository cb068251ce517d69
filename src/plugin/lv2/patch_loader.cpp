#include "plugin/lv2/patch_loader.h"

#include "app/builtin_song.h"
#include "authoring/patch_json.h"
#include "authoring/song_compiler.h"

namespace lantern::lv2 {

namespace {

// The synthesizer of a patch, whatever score it names: a score the host does not play would
// only make a patch fail to load when its MIDI file is missing.
LoadedPatch build(Json patch) {
    asObject(patch, "");
    patch.erase("score");
    const CompiledSong song = compilePatch(patch, {});
    return {Sequencer::load(song.bytes), patch.dump()};
}

}  // namespace

LoadedPatch loadPatchFile(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path, "patch");
    try {
        return build(parsePatchText(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    } catch (const PatchError& e) {
        throw PatchError(path, e.what());
    }
}

LoadedPatch loadPatchText(std::string_view text) {
    return build(parsePatchText(text));
}

LoadedPatch loadBuiltinSong() {
    return {Sequencer::load(app::builtinSong()), {}};
}

}  // namespace lantern::lv2
