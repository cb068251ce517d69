/*
 * Turns patch text into a JSON tree and back, and provides the typed reads that building uses to
 * check patch values. parsePatchText first scans the raw text for nesting that is too deep, then
 * runs the library's event parser through PatchReader, so every failure becomes a PatchError
 * naming a line and column. formatPatchText joins compact one-line forms where they fit within
 * LINE_WIDTH and indents where they do not. The as* readers and wrongType report a problem against
 * the `where` path the caller passes in, so a message points to the place in the patch.
 */
#include "authoring/patch_json.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "authoring/parameter_catalogue.h"

namespace lantern {

namespace {

// Maximum columns for a line of formatted output, counting indentation and any key in front of the
// value.
constexpr size_t LINE_WIDTH = 100;

// Builds the one-line form that format measures, with ", " and ": " separators; the library's own
// dump puts no spaces between items.
std::string compact(const Json& value) {
    if (value.is_object()) {
        if (value.empty()) return "{}";
        std::string text = "{";
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Each key goes through dump, so quotes and escapes inside a key come out the same as
            // in string values.
            text += (it == value.begin() ? "" : ", ") + Json(it.key()).dump() + ": " +
                    compact(it.value());
        }
        return text + "}";
    }
    if (value.is_array()) {
        if (value.empty()) return "[]";
        std::string text = "[";
        for (size_t i = 0; i < value.size(); ++i)
            text += (i == 0 ? "" : ", ") + compact(value[i]);
        return text + "]";
    }
    return value.dump();
}

// `used` is the number of columns already taken on the current line by a key. For example, at
// indent 2 with the key "\"cutoff\": " (10 bytes), a value whose compact form is 90 bytes gives 2
// + 10 + 90 = 102 and is split over several lines.
void format(const Json& value, size_t indent, size_t used, std::string& out) {
    const std::string oneLine = compact(value);
    // Scalars are always written on one line, even when they run past LINE_WIDTH; only lists and
    // objects are split.
    if ((!value.is_object() && !value.is_array()) || indent + used + oneLine.size() <= LINE_WIDTH) {
        out += oneLine;
        return;
    }
    const std::string inner(indent + 2, ' ');
    const bool object = value.is_object();
    out += object ? "{\n" : "[\n";
    size_t i = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++i) {
        out += inner;
        size_t keyWidth = 0;
        if (object) {
            const std::string key = Json(it.key()).dump() + ": ";
            out += key;
            keyWidth = key.size();
        }
        // Each child is measured against its own deeper indent plus its key width, so a child that
        // fits stays compact even when its parent is split.
        format(it.value(), indent + 2, keyWidth, out);
        // Commas are placed by position rather than by the iterator, so the last item gets no
        // trailing comma.
        out += i + 1 < value.size() ? ",\n" : "\n";
    }
    out += std::string(indent, ' ') + (object ? "}" : "]");
}

// Names a JSON type in words for "expected ..., found ..." messages. The default branch covers
// integer, unsigned and floating values alike, along with any other type.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "true or false";
        case Json::value_t::string:
            return "text";
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "an object";
        default:
            return "a number";
    }
}

// The offset of the first bracket that opens a level deeper than MAX_PATCH_NESTING, skipping
// strings and comments; nullopt when the text stays within it.
std::optional<size_t> tooDeepAt(std::string_view text) {
    // A closing bracket only lowers the count, and the limit is only checked when a bracket opens.
    // With a limit of 64, the offset of the 65th bracket opened inside the others is returned.
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash skips the next byte, so an escaped quote does not end the string and
                // brackets inside strings are never counted.
                if (text[i] == '\\') ++i;
            }
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // When there is no newline, find returns npos and the clamp to size ends the loop.
            i = std::min(text.find('\n', i), text.size());
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            // Moves i onto the closing '/', so the loop's ++i continues just after the comment.
            i = std::min(text.find("*/", i + 2), text.size()) + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_PATCH_NESTING) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

// "line L, column C" of the byte at `offset`, both counted from 1.
std::string placeOf(std::string_view text, size_t offset) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const size_t lineStart = before.rfind('\n') + 1;  // 0 when there is no newline
    return "line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1) +
           ", column " + std::to_string(before.size() - lineStart + 1);
}

// The library's tree builder, with its errors (bad syntax, and numbers too large for a double)
// turned into PatchErrors that name the place.
class PatchReader : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    // text_ is a view, so the text handed to parsePatchText must outlive the reader, which it does
    // within that call.
    PatchReader(Json& result, std::string_view text) : json_sax_dom_parser(result), text_(text) {}

    template <class Exception>
    bool parse_error(size_t offset, const std::string&, const Exception& e) {
        // The library's messages read "[json.exception.kind.N] explanation", and those of
        // syntax errors "... at line L, column C: explanation": keep the place and the
        // explanation.
        const std::string message = e.what();
        const size_t place = message.find("at line ");
        const size_t colon = message.find(": ", place);
        if (place != std::string::npos && colon != std::string::npos) {
            throw PatchError(message.substr(place + 3, colon - place - 3),
                             message.substr(colon + 2));
        }
        const size_t bracket = message.find("] ");
        // For errors that carry no place, such as a number too large for a double, the byte one
        // before the library's offset is located. The "[json.exception...] " prefix is dropped
        // when it is found.
        throw PatchError(placeOf(text_, offset > 0 ? offset - 1 : 0),
                         bracket == std::string::npos ? message : message.substr(bracket + 2));
    }

  private:
    std::string_view text_;
};

// Always throws; [[noreturn]] lets the as* readers go on as if the type check had passed.
[[noreturn]] void wrongType(const Json& value, const std::string& where, const char* expected) {
    throw PatchError(where, std::string("expected ") + expected + ", found " + describe(value));
}

}  // namespace

Json parsePatchText(std::string_view text) {
    // The depth check runs before the parser, so neither the parse nor any later walk of the tree
    // ever sees nesting beyond MAX_PATCH_NESTING.
    if (const auto offset = tooDeepAt(text)) {
        throw PatchError(placeOf(text, *offset), "lists and objects are nested more than " +
                                                     std::to_string(MAX_PATCH_NESTING) + " deep");
    }
    Json patch;
    PatchReader reader(patch, text);
    // The two trues ask for strict parsing (nothing may follow the value) and for comments to be
    // skipped.
    Json::sax_parse(text, &reader, Json::input_format_t::json, true, true);
    return patch;
}

std::string formatPatchText(const Json& patch) {
    std::string out;
    format(patch, 0, 0, out);
    return out + "\n";
}

double asNumber(const Json& value, const std::string& where) {
    if (!value.is_number()) wrongType(value, where, "a number");
    const double number = value.get<double>();
    if (!std::isfinite(number)) throw PatchError(where, "the number is not finite");
    return number;
}

int64_t asInteger(const Json& value, const std::string& where, int64_t min, int64_t max) {
    if (!value.is_number()) wrongType(value, where, "a whole number");
    int64_t number;
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX is rejected here, because get<int64_t> would silently
        // wrap it to a negative number.
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            throw PatchError(where, "the number is too large");
        }
        number = value.get<int64_t>();
    } else {
        const double d = value.get<double>();
        // A floating value counts only when it is whole and within 9e15, which is below 2^53, so
        // the conversion is exact. For example, 3.0 gives 3, while 2.5 and 1e16 are rejected.
        if (d != std::floor(d) || std::fabs(d) > 9.0e15) {
            throw PatchError(where, "expected a whole number, found " + value.dump());
        }
        number = static_cast<int64_t>(d);
    }
    if (number < min || number > max) {
        throw PatchError(where, std::to_string(number) + " is outside " + std::to_string(min) +
                                    " .. " + std::to_string(max));
    }
    return number;
}

int32_t asInt32(const Json& value, const std::string& where) {
    return static_cast<int32_t>(asInteger(value, where, INT32_MIN, INT32_MAX));
}

uint32_t asWord(const Json& value, const std::string& where) {
    // The range runs from INT32_MIN up to UINT32_MAX, so both signed and unsigned spellings of a
    // bit pattern are accepted: -1 and 4294967295 both give 0xFFFFFFFF.
    return static_cast<uint32_t>(asInteger(value, where, INT32_MIN, UINT32_MAX));
}

bool asBool(const Json& value, const std::string& where) {
    if (!value.is_boolean()) wrongType(value, where, "true or false");
    return value.get<bool>();
}

const std::string& asString(const Json& value, const std::string& where) {
    if (!value.is_string()) wrongType(value, where, "text");
    return value.get_ref<const std::string&>();
}

const Json& asObject(const Json& value, const std::string& where) {
    if (!value.is_object()) wrongType(value, where, "an object");
    return value;
}

const Json& asArray(const Json& value, const std::string& where) {
    if (!value.is_array()) wrongType(value, where, "a list");
    return value;
}

const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    // An explicit null is treated the same as a missing key, so callers handle absence in one
    // place.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

Json numberJson(double value) {
    // Uses the same 9e15 bound as asInteger, so 3.0 is stored as the integer 3 and written as "3",
    // and the value reads back as a whole number.
    if (value == std::floor(value) && std::fabs(value) < 9.0e15) return static_cast<int64_t>(value);
    return value;
}

std::string quotedName(std::string_view name) {
    // Long enough for any real name and for a recognizable piece of a mistaken one.
    constexpr size_t SHOWN = 48;
    if (name.size() <= SHOWN) return "\"" + std::string(name) + "\"";
    size_t cut = SHOWN;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character's first
    // byte; name[cut] exists because the name is longer than SHOWN. A 60-byte ASCII name shows its
    // first 48 bytes, then ..." (60 bytes).
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 character
    return "\"" + std::string(name.substr(0, cut)) + "...\" (" + std::to_string(name.size()) +
           " bytes)";
}

std::string suggestion(std::string_view word, std::span<const std::string_view> candidates) {
    const std::string nearest = nearestName(word, candidates);
    // An empty string from nearestName means there is no close candidate, and then the message
    // gets no suffix.
    return nearest.empty() ? "" : "; did you mean " + quotedName(nearest) + "?";
}

}  // namespace lantern
