#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace lantern {

// Writes the file whole or not at all: the bytes go to a temporary file in the same folder,
// which then replaces `path`. Throws std::runtime_error naming the file when that fails.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         bool executable = false);

}  // namespace lantern
