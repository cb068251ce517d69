#pragma once

#include <cstdint>
#include <span>

namespace lantern::app {

// The song that `lantern` plays when started without arguments.
std::span<const uint8_t> builtinSong();

}  // namespace lantern::app
