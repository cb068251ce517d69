/*
 * Appends a song to a player executable behind a 16-byte trailer and finds it again, either in
 * bytes held in memory or by reading only the end of a file. readTrailer serves both readers: it
 * checks the magic in the trailer's last eight bytes, decodes the size from its first eight, and
 * accepts the size only when the song fits before the trailer. packSong calls packedSongIn first,
 * so packing a program that already carries a song replaces that song rather than stacking a
 * second one.
 */
#include "authoring/song_package.h"

#include <cstring>
#include <fstream>

namespace lantern {

namespace {

constexpr char MAGIC[8] = {'L', 'N', 'T', 'N', 'S', 'O', 'N', 'G'};
constexpr size_t TRAILER_SIZE = 16;

struct Trailer {
    uint64_t songSize;
    bool valid;
};

// The size is built from bytes 7 down to 0, so bytes[0] is the lowest byte: 00 01 00 00 00 00 00
// 00 decodes to 256.
Trailer readTrailer(const uint8_t* bytes, uint64_t fileSize) {
    if (std::memcmp(bytes + 8, MAGIC, sizeof MAGIC) != 0) return {0, false};
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = size << 8 | bytes[i];
    // Both callers ensure fileSize is at least TRAILER_SIZE, so the subtraction does not wrap; a
    // size larger than what precedes the trailer marks it invalid, which keeps the subspan and
    // seek below within the file.
    return {size, size <= fileSize - TRAILER_SIZE};
}

}  // namespace

std::vector<uint8_t> packSong(std::span<const uint8_t> program, std::span<const uint8_t> song) {
    std::span<const uint8_t> player = program;
    if (auto carried = packedSongIn(program)) {
        // Strips the old song and its trailer, leaving only the player's own bytes.
        player = program.first(program.size() - carried->size() - TRAILER_SIZE);
    }
    std::vector<uint8_t> packed(player.begin(), player.end());
    packed.insert(packed.end(), song.begin(), song.end());
    // Lowest byte first, the order readTrailer decodes.
    for (int i = 0; i < 8; ++i)
        packed.push_back(static_cast<uint8_t>(static_cast<uint64_t>(song.size()) >> (8 * i)));
    packed.insert(packed.end(), std::begin(MAGIC), std::end(MAGIC));
    return packed;
}

std::optional<std::span<const uint8_t>> packedSongIn(std::span<const uint8_t> program) {
    if (program.size() < TRAILER_SIZE) return std::nullopt;
    const Trailer trailer =
        readTrailer(program.data() + program.size() - TRAILER_SIZE, program.size());
    if (!trailer.valid) return std::nullopt;
    const size_t end = program.size() - TRAILER_SIZE;
    return program.subspan(end - trailer.songSize, trailer.songSize);
}

std::optional<std::vector<uint8_t>> readPackedSong(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return std::nullopt;
    const auto fileSize = static_cast<uint64_t>(file.tellg());
    if (fileSize < TRAILER_SIZE) return std::nullopt;
    uint8_t bytes[TRAILER_SIZE];
    file.seekg(static_cast<std::streamoff>(fileSize - TRAILER_SIZE));
    if (!file.read(reinterpret_cast<char*>(bytes), TRAILER_SIZE)) return std::nullopt;
    const Trailer trailer = readTrailer(bytes, fileSize);
    if (!trailer.valid) return std::nullopt;
    std::vector<uint8_t> song(trailer.songSize);
    file.seekg(static_cast<std::streamoff>(fileSize - TRAILER_SIZE - trailer.songSize));
    if (!file.read(reinterpret_cast<char*>(song.data()),
                   static_cast<std::streamsize>(song.size()))) {
        return std::nullopt;
    }
    return song;
}

}  // namespace lantern
