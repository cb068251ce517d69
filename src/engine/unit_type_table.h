#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/unit.h"

namespace lantern {

class EngineContext;

// Unit type ids as the unit-tree chunk stores them.
enum UnitTypeId : int32_t {
    TYPE_ENVELOPE = 1,
    TYPE_ROOT_MIXER = 2,
    TYPE_CHANNEL = 3,
    TYPE_EFFECT_BUS = 4,
    TYPE_SUBTRACTIVE = 12,  // four-oscillator subtractive instrument
    TYPE_WAVETABLE = 13,    // wavetable instrument
    TYPE_DISTORTION = 25,
    TYPE_DYNAMICS = 27,
    TYPE_DELAY = 28,
    TYPE_EQUALIZER = 29,
    TYPE_REVERB = 31,
    TYPE_PATCH_BUS = 43,       // patch-bus oscillator and noise instrument
    TYPE_PROGRAM_SELECT = 44,  // instruments of a channel keyed by program (General MIDI)
    TYPE_MODULATION = 62,
};

// Category bits of the type table.
enum UnitCategory : int32_t {
    CATEGORY_ROOT_MIXER = 0x1,
    CATEGORY_INSTRUMENT = 0x2,
    CATEGORY_EFFECT = 0x4,
    CATEGORY_POSITIONAL = 0x8000,
};

using UnitFactory = Unit* (*)(EngineContext& context, Unit* parent);

struct UnitTypeRow {
    int32_t typeId;
    int32_t category;
    UnitFactory factory;  // null while the type is not built into this program
};

class UnitTypeTable {
  public:
    explicit constexpr UnitTypeTable(std::span<const UnitTypeRow> rows) : rows_(rows) {}

    // The first row with this type id, or null.
    const UnitTypeRow* find(int32_t typeId) const;
    // Creates a unit of the type attached to `parent`, or returns null for an unknown type or
    // one this program does not build.
    Unit* createUnit(EngineContext& context, Unit* parent, int32_t typeId) const;
    std::span<const UnitTypeRow> rows() const { return rows_; }

  private:
    std::span<const UnitTypeRow> rows_;
};

// The factory of every type: construct (the unit attaches itself to its parent), set the enable
// parameter, type id and category, then initialize. A unit without a parent belongs to the
// caller.
template <typename T, int32_t TYPE_ID, int32_t CATEGORY, int32_t ENABLE_PARAM>
Unit* createUnitOf(EngineContext& context, Unit* parent) {
    std::unique_ptr<T> owned(new T(context, parent));
    T* unit = owned.get();
    if (parent != nullptr) owned.release();
    unit->enableParam = ENABLE_PARAM;
    unit->typeId = TYPE_ID;
    unit->category = CATEGORY;
    unit->initialize();
    owned.release();
    return unit;
}

}  // namespace lantern
