#pragma once

#include <cstdint>
#include <span>

namespace lantern::app {

// The song that `lantern` plays when started without arguments: "brittle lanterns", compiled
// by the build from songs/brittle-lanterns/ and linked into the program as it stands. Empty in
// lantern-bootstrap, the song-less build of the program that compiles it.
std::span<const uint8_t> builtinSong();

}  // namespace lantern::app
