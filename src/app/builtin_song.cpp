#include "app/builtin_song.h"

// The first byte of the song and of the General MIDI set and the bytes after their last, placed
// by the assembler file that the build generates around them (see src/app/CMakeLists.txt).
extern "C" const uint8_t lantern_builtin_song_begin[];
extern "C" const uint8_t lantern_builtin_song_end[];
extern "C" const uint8_t lantern_general_midi_set_begin[];
extern "C" const uint8_t lantern_general_midi_set_end[];

namespace lantern::app {

std::span<const uint8_t> builtinSong() {
    return {lantern_builtin_song_begin, lantern_builtin_song_end};
}

std::span<const uint8_t> builtinGeneralMidiSet() {
    return {lantern_general_midi_set_begin, lantern_general_midi_set_end};
}

}  // namespace lantern::app
