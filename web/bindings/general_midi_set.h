#pragma once

#include <cstdint>
#include <span>

namespace lantern::web {

// The General MIDI set that standard MIDI files play with, as the native program's set patch
// text compressed with gzip: the build generates it from songs/general-midi/, and the page
// unpacks it with the browser's own decompressor (WebAssembly has no xz or zlib here).
std::span<const uint8_t> packedGeneralMidiSet();

}  // namespace lantern::web
