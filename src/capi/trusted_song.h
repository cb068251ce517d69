#pragma once

#include <cstddef>

#include "engine/unit_type_table.h"

namespace lantern {

// The length in bytes of a song given only by its address: the score's own sizes, then the unit
// tree read once to its end. For the program's own songs, which are known to be well formed;
// a damaged one still throws SongFormatError rather than read on without end.
size_t trustedSongLength(const void* song, const UnitTypeTable& types);

}  // namespace lantern
