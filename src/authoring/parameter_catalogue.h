#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lantern {

// How a parameter is written in a patch.
enum class ParamKind {
    Float,        // a number in its natural unit; stored = round(value * scale)
    Integer,      // a whole number, stored as it is
    BusSelector,  // one of the patch-bus instrument's 17 signals, by name or number
    Enumeration,  // one of a few named values, by name or number
    Unused,       // not read by the unit; kept only so that songs round-trip
};

struct NamedValue {
    int32_t value;
    std::string_view name;
};

// One parameter of one unit type: everything the patch format, `dump`, `info`, error messages
// and the reference documentation say about it.
struct ParamInfo {
    std::string_view name;  // stable snake_case name, unique within the type
    ParamKind kind;
    std::string_view unit;  // natural unit, e.g. "s", "Hz", "dB"; empty when dimensionless
    double scale;           // stored value per natural unit (1000 for plain floats)
    double min;             // sensible range, natural units
    double max;
    double defaultValue;  // natural units; what a patch that does not name the parameter gets
    std::span<const NamedValue> values;  // enumerations and bus selectors
    std::string_view description;
};

struct UnitTypeInfo {
    int32_t typeId;
    std::string_view name;  // as a patch names the type, e.g. "reverb"
    std::string_view title;
    std::string_view description;
    std::span<const ParamInfo> params;
};

// Every unit type a song can hold, in the order the reference documents them.
std::span<const UnitTypeInfo> unitTypeCatalogue();
const UnitTypeInfo* findUnitType(int32_t typeId);
const UnitTypeInfo* findUnitType(std::string_view name);

// Index of the named parameter, or -1.
int findParameter(const UnitTypeInfo& type, std::string_view name);

// Natural value -> stored integer, rounded to the nearest step; nullopt when it does not fit
// in 32 bits.
std::optional<int32_t> toStored(const ParamInfo& param, double natural);
double toNatural(const ParamInfo& param, int32_t stored);
bool inRange(const ParamInfo& param, int32_t stored);
int32_t defaultStored(const ParamInfo& param);

// Named values of enumerations and bus selectors.
const NamedValue* findNamedValue(const ParamInfo& param, std::string_view name);
const NamedValue* findNamedValue(const ParamInfo& param, int32_t value);

// The candidate closest to `word` by edit distance, for "did you mean" hints; empty when
// nothing is reasonably close.
std::string nearestName(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace lantern
