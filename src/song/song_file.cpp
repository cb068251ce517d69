/*
 * Splits a stored song into its decoded event chunk and the raw unit-tree bytes behind it, and
 * joins the two again. parseSong decodes the score, requires "SPAT" exactly where the score ended,
 * and keeps every remaining byte together with its offset. writeSong re-encodes the score and
 * appends those bytes unchanged.
 */
#include "song/song_file.h"

#include <cstring>

#include "engine/song_format_error.h"

namespace lantern {

uint32_t SongFile::unitTreeHeaderWord() const {
    // The word is bytes 4 to 7, read least significant first: bytes 01 02 00 00 give 0x201. A tree
    // shorter than 8 bytes gives 0.
    if (unitTree.size() < 8) return 0;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= static_cast<uint32_t>(unitTree[4 + static_cast<size_t>(i)]) << (8 * i);
    return word;
}

SongFile parseSong(std::span<const uint8_t> song) {
    SongFile file;
    size_t chunkSize = 0;
    // chunkSize receives the number of bytes the score used, and the unit tree starts there.
    file.score = decodeEventChunk(song, &chunkSize);
    const std::span<const uint8_t> rest = song.subspan(chunkSize);
    if (rest.size() < 4 || std::memcmp(rest.data(), "SPAT", 4) != 0) {
        // The error names the score's end as the byte at fault.
        throw SongFormatError(static_cast<int64_t>(chunkSize),
                              "the unit tree (the synthesizer) should begin here with \"SPAT\", "
                              "but " +
                                  std::string(rest.size() < 4 ? "the song ends" : "it does not"));
    }
    file.unitTree.assign(rest.begin(), rest.end());
    file.unitTreeOffset = chunkSize;
    return file;
}

std::vector<uint8_t> writeSong(const SongFile& song) {
    std::vector<uint8_t> bytes = encodeEventChunk(song.score);
    bytes.insert(bytes.end(), song.unitTree.begin(), song.unitTree.end());
    return bytes;
}

}  // namespace lantern
