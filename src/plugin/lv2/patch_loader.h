#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "song/sequencer.h"

namespace lantern::lv2 {

// A synthesizer built off the audio thread, ready to be played, with the patch it came from.
struct LoadedPatch {
    std::unique_ptr<Sequencer> synth;
    // The patch without its score, as the plugin's state keeps it; empty for the program's own
    // song.
    std::string text;
};

// Builds the patch in `path`. Its score is left out: the host plays the notes. Throws
// PatchError with a one-line message naming the file.
LoadedPatch loadPatchFile(const std::string& path);
// Builds patch text as the state keeps it. Throws PatchError.
LoadedPatch loadPatchText(std::string_view text);
// The synthesizer of the song lantern carries, the sound before any patch is chosen.
LoadedPatch loadBuiltinSong();

}  // namespace lantern::lv2
