#include "app/builtin_song.h"

// The first byte of the song and the byte after its last, placed by the assembler file that the
// build generates around the compiled song (see src/app/CMakeLists.txt).
extern "C" const uint8_t lantern_builtin_song_begin[];
extern "C" const uint8_t lantern_builtin_song_end[];

namespace lantern::app {

std::span<const uint8_t> builtinSong() {
    return {lantern_builtin_song_begin, lantern_builtin_song_end};
}

}  // namespace lantern::app
