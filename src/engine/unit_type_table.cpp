/*
 * Finds type rows by linear scan, the first match winning, and builds units through a row's
 * factory, giving null rather than an error for unknown or unbuilt types.
 */
#include "engine/unit_type_table.h"

namespace lantern {

const UnitTypeRow* UnitTypeTable::find(int32_t typeId) const {
    for (const UnitTypeRow& row : rows_) {
        if (row.typeId == typeId) return &row;
    }
    return nullptr;
}

Unit* UnitTypeTable::createUnit(EngineContext& context, Unit* parent, int32_t typeId) const {
    const UnitTypeRow* row = find(typeId);
    if (row == nullptr || row->factory == nullptr) return nullptr;
    return row->factory(context, parent);
}

}  // namespace lantern
