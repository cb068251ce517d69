#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lantern {

// Small vocabularies of the patch format: modulation-route sources (control values and
// generator kinds) and envelope curves.

struct ControlName {
    int32_t index;
    std::string_view name;
    std::string_view description;
};

// Control values every unit has (0..169), in index order; controller c is "controller:c".
std::span<const ControlName> commonControlNames();
// Values published by one unit type (170 and up, and overrides of the per-voice values).
std::span<const ControlName> typeControlNames(int32_t typeId);
// Generator kinds, by kind number.
std::span<const ControlName> generatorNames();

// The name of a source or amount index for a unit of the given type: a fixed name,
// "controller:c", "global:k", "control:i" for other own values, or a generator kind.
std::string controlIndexName(int32_t index, int32_t typeId);
// The inverse; nullopt for an unknown name. Own control indices are not range-checked here.
std::optional<int32_t> parseControlIndexName(std::string_view name, int32_t typeId);
// Every fixed name valid for the type, for suggestions.
std::vector<std::string_view> allControlNames(int32_t typeId);

// Envelope segment curves 0..5; 5 and every value above continue the previous curve.
std::span<const ControlName> envelopeCurveNames();
std::string envelopeCurveName(int32_t shape);  // a number for values without a name
std::optional<int32_t> parseEnvelopeCurveName(std::string_view name);

}  // namespace lantern
