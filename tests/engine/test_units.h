#pragma once

#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"

namespace lantern::test {

// Minimal unit types for exercising the framework on its own.

// A plain unit with eight parameters (type 7).
struct PlainUnit : Unit {
    PlainUnit(EngineContext& context, Unit* parent, int32_t flags = 0)
        : Unit(context, parent, flags) {
        params.resizeParams(8);
    }
};

// A positional event child, as instruments keep their envelopes (type 1 in the test table).
struct PositionalChild : Unit {
    PositionalChild(EngineContext& context, Unit* parent)
        : Unit(context, parent, EVENT_CHILD | POSITIONAL_ID) {
        params.resizeParams(4);
    }
};

// A container that creates two positional children itself (type 9).
struct Container : ProcessingUnit {
    Container(EngineContext& context, Unit* parent);
};

inline const UnitTypeTable& testUnitTypes() {
    static const UnitTypeRow rows[] = {
        {1, 0x8000, &createUnitOf<PositionalChild, 1, 0x8000, -1>},
        {7, 0x4, &createUnitOf<PlainUnit, 7, 0x4, -1>},
        {9, 0x2, &createUnitOf<Container, 9, 0x2, -1>},
        {11, 0x4, nullptr},  // a type this program does not build
    };
    static const UnitTypeTable table(rows);
    return table;
}

inline Container::Container(EngineContext& context, Unit* parent)
    : ProcessingUnit(context, parent, 0) {
    params.resizeParams(6);
    testUnitTypes().createUnit(context, this, 1);
    testUnitTypes().createUnit(context, this, 1);
}

// A unit of type 7 made outside the reader, initialised like a factory does.
inline std::unique_ptr<Unit> makePlain(EngineContext& context, Unit* parent = nullptr) {
    Unit* u = createUnitOf<PlainUnit, 7, 0x4, -1>(context, parent);
    return std::unique_ptr<Unit>(parent == nullptr ? u : nullptr);
}

}  // namespace lantern::test
