#pragma once

#include "engine/unit_type_table.h"

namespace lantern {

// The unit types a song can hold, in the table's stored order. A type whose factory is
// null is not built into this program; the reader reports songs that use it.
const UnitTypeTable& standardUnitTypes();

}  // namespace lantern
