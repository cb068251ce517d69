#pragma once

#include <cstdint>
#include <memory>

#include "authoring/patch_json.h"

namespace lantern {

class EngineContext;
class Unit;

struct UnitTree {
    std::unique_ptr<Unit> root;
    uint32_t treeWord = 0;  // the word after the chunk's magic
};

// Builds the unit tree a patch describes, on live units created through the unit type table,
// so that the song's own writer produces the chunk. Throws PatchError naming the place in the
// patch for anything it cannot build.
UnitTree buildUnitTree(const Json& patch, EngineContext& context);

}  // namespace lantern
