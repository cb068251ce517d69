#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "song/event_chunk.h"

namespace lantern {

// A song as stored: the event chunk, then the unit-tree chunk. Loading, writing back and the
// authoring tools share this model, so a song read and written again keeps every byte.
struct SongFile {
    EventChunk score;
    // The unit-tree chunk as stored: "SPAT", the word readers skip, the root's record.
    std::vector<uint8_t> unitTree;
    // Where the unit-tree chunk starts in the song, for error messages.
    size_t unitTreeOffset = 0;

    // The word that follows "SPAT"; writers put it back unchanged.
    uint32_t unitTreeHeaderWord() const;
};

// Decodes the score and finds the unit-tree chunk behind it. The tree itself is read by the
// sequencer, which knows the unit types. Throws SongFormatError naming the byte.
SongFile parseSong(std::span<const uint8_t> song);

// The event chunk followed by the unit-tree bytes.
std::vector<uint8_t> writeSong(const SongFile& song);

}  // namespace lantern
