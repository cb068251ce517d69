#pragma once

#include <span>
#include <string>
#include <string_view>

#include "authoring/parameter_catalogue.h"
#include "authoring/patch_json.h"

namespace lantern {

class Unit;

// What every unit object of a patch carries: parameters by name, modulation routes and the
// details of its stored record. Containers and instruments add keys of their own.

// Parameters that the patch sets somewhere else than in the unit's own object (the root mixer's
// channel masks and bus returns live in the channel and bus entries).
struct ElsewhereParams {
    std::span<const int> indices;
    std::string_view hint;  // where they are set instead
};

// Sets every parameter to its default and then to the values the object names. `structural`
// are the keys the caller reads itself; any other key must name a parameter (or be
// "param:N", a stored value by index). Throws PatchError.
void applyParameters(const Json& object, const std::string& where, Unit& unit,
                     std::span<const std::string_view> structural,
                     const ElsewhereParams& elsewhere = {});
// The object's "routes" list, appended to the unit's routes.
void applyRoutes(const Json& object, const std::string& where, Unit& unit);
// The record details in the object's "stored" object (parameter count, surplus values,
// trailer, header); `otherKeys` are stored keys the caller reads.
void applyStoredRecord(const Json& object, const std::string& where, Unit& unit,
                       std::span<const std::string_view> otherKeys);

// The inverse: parameters (all, or only those that differ from their defaults) added to
// `object` in index order; routes and record details as the "routes" and "stored" keys.
void writeParameters(const Unit& unit, bool allParameters, Json& object,
                     const ElsewhereParams& elsewhere = {});
void writeRoutes(const Unit& unit, Json& object);
void writeStoredRecord(const Unit& unit, Json& object);

// One parameter value as a patch writes it, and back.
Json parameterValueJson(const ParamInfo& param, int32_t stored);
int32_t storedParameterValue(const ParamInfo& param, const Json& value, const std::string& where);

// `where` extended by a key or an index, for messages.
std::string at(const std::string& where, std::string_view key);
std::string at(const std::string& where, size_t index);

// The catalogue entry of a unit's type; throws PatchError when the type is unknown.
const UnitTypeInfo& catalogueOf(const Unit& unit);

}  // namespace lantern
