#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace lantern {

// A program that carries its song: the player's executable, the song, and a 16-byte trailer
// (the song's size as a little-endian 64-bit number, then the magic "LNTNSONG"). The program
// finds its song by reading its own end, wherever it has been moved.

// The program with `song` appended; a song the program already carries is replaced.
std::vector<uint8_t> packSong(std::span<const uint8_t> program, std::span<const uint8_t> song);

// The song a program's bytes carry, if any.
std::optional<std::span<const uint8_t>> packedSongIn(std::span<const uint8_t> program);

// The song carried by the executable file at `path` (reading only its end), if any.
std::optional<std::vector<uint8_t>> readPackedSong(const std::filesystem::path& path);

// The running program's executable file, wherever it lies.
inline const std::filesystem::path THIS_PROGRAM = "/proc/self/exe";

}  // namespace lantern
