#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lantern {

using Json = nlohmann::ordered_json;

// A patch that cannot be built: where in the patch (a path such as
// `channels[2].instrument.filter1_cutoff`, or line and column for bad JSON) and what is wrong.
class PatchError : public std::runtime_error {
  public:
    PatchError(const std::string& where, const std::string& problem)
        : std::runtime_error(where.empty() ? problem : where + ": " + problem) {}
};

// The deepest nesting of lists and objects a patch may use. A real patch needs fewer than ten
// levels; the limit keeps a hostile file from exhausting the stack of code that walks the tree.
inline constexpr int MAX_PATCH_NESTING = 64;

// Parses patch text: JSON with `//` and `/* */` comments. Throws PatchError naming the line and
// column of a syntax error, or of the first list or object nested deeper than
// MAX_PATCH_NESTING.
Json parsePatchText(std::string_view text);

// Patch text as people like to read it: two-space indentation, and arrays and objects that fit
// on one line kept on one line.
std::string formatPatchText(const Json& patch);

// Typed reads of patch values; each throws PatchError naming `where` when the value does not fit.
double asNumber(const Json& value, const std::string& where);
int64_t asInteger(const Json& value, const std::string& where, int64_t min, int64_t max);
int32_t asInt32(const Json& value, const std::string& where);
uint32_t asWord(const Json& value, const std::string& where);  // any 32-bit pattern
bool asBool(const Json& value, const std::string& where);
const std::string& asString(const Json& value, const std::string& where);
const Json& asObject(const Json& value, const std::string& where);
const Json& asArray(const Json& value, const std::string& where);

// The value of an object's key, or null when the key is missing or null.
const Json* member(const Json& object, std::string_view key);

// A number as a patch writes it: whole numbers without a decimal point.
Json numberJson(double value);

// A name from the patch in quotes for a message, cut to a readable length.
std::string quotedName(std::string_view name);

// "did you mean" text for an unknown name, or empty.
std::string suggestion(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace lantern
