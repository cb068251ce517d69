#pragma once

#include <cstdint>
#include <span>

namespace lantern::app {

// The song that `lantern` plays when started without arguments: "brittle lanterns", compiled
// by the build from songs/brittle-lanterns/ and linked into the program as it stands. Empty in
// lantern-bootstrap, the song-less build of the program that compiles it.
std::span<const uint8_t> builtinSong();

// The General MIDI set that standard MIDI files play with: the patch text that the build
// generates from songs/general-midi/ and checks by compiling it, compressed with xz. Empty in
// lantern-bootstrap.
std::span<const uint8_t> builtinGeneralMidiSet();

}  // namespace lantern::app
