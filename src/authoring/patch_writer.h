#pragma once

#include <cstdint>

#include "authoring/patch_json.h"

namespace lantern {

class Unit;

// The patch of a unit tree (the song's tree as loaded): names and natural units, with the
// details of the stored records wherever they differ from what build writes by itself. The
// result builds a tree that writes the same chunk byte for byte; this is checked before it is
// returned. Throws PatchError for a tree that has no patch form.
Json unitTreePatch(const Unit& root, uint32_t treeWord);

}  // namespace lantern
