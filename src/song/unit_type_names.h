#pragma once

#include <cstdint>
#include <string>

namespace lantern {

// A short name for a unit type, as listings show it ("subtractive", "reverb"); "type N" for a
// type id the engine does not know.
std::string unitTypeName(int32_t typeId);

}  // namespace lantern
