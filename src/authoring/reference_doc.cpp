/*
 * Generates the Markdown reference of the patch format from the unit-type catalogue and the name
 * tables. patchReference writes its sections in a fixed order: unit types, route sources and
 * generators, envelope curves, bus signals, then one parameter table per type. Small formatters
 * turn each ParamInfo field into cell text. withPatchReference splices the result between the two
 * marker lines of an existing document.
 */
#include "authoring/reference_doc.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "authoring/parameter_catalogue.h"
#include "authoring/patch_names.h"
#include "engine/unit_type_table.h"

namespace lantern {

const char* const REFERENCE_BEGIN =
    "<!-- BEGIN GENERATED REFERENCE: `lantern dump --reference FILE` rewrites this part -->";
const char* const REFERENCE_END = "<!-- END GENERATED REFERENCE -->";

namespace {

// Whole values below 1e15 print as integers, so 3.0 gives "3". Others use up to ten significant
// digits: 0.25 gives "0.25" and 1e20 gives "1e+20".
std::string number(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "`" + std::string(...).
std::string code(std::string_view text) {
    std::string quoted(1, '`');
    quoted.append(text);
    quoted.push_back('`');
    return quoted;
}

// A value outside the listed enumerators gives an empty cell.
std::string kindText(ParamKind kind) {
    switch (kind) {
        case ParamKind::Float:
            return "number";
        case ParamKind::Integer:
            return "integer";
        case ParamKind::BusSelector:
            return "bus signal";
        case ParamKind::Enumeration:
            return "choice";
        case ParamKind::Unused:
            return "unused";
    }
    return "";
}

// A choice lists each name with its value, for example "`a` 0, `b` 1". A number range that covers
// all of int32 prints as "any".
std::string rangeText(const ParamInfo& p) {
    switch (p.kind) {
        case ParamKind::Unused:
            return "";
        case ParamKind::BusSelector:
            return "0 .. 16";
        case ParamKind::Enumeration: {
            std::string names;
            for (const NamedValue& v : p.values) {
                names += (names.empty() ? "" : ", ") + code(v.name) + " " + number(v.value);
            }
            return names;
        }
        case ParamKind::Float:
        case ParamKind::Integer:
            if (p.min <= -2147483648.0 && p.max >= 2147483647.0) return "any";
            return number(p.min) + " .. " + number(p.max);
    }
    return "";
}

// Choices and bus signals show the name of the default stored value when findNamedValue finds one,
// and otherwise the numeric default.
std::string defaultText(const ParamInfo& p) {
    if (p.kind == ParamKind::Enumeration || p.kind == ParamKind::BusSelector) {
        const NamedValue* v = findNamedValue(p, defaultStored(p));
        return v != nullptr ? code(v->name) : number(p.defaultValue);
    }
    return number(p.defaultValue);
}

// A scale of 1 prints "as is"; a scale of 100 prints "x 100".
std::string storedText(const ParamInfo& p) {
    return p.scale == 1.0 ? "as is" : "x " + number(p.scale);
}

void writeUnitTypes(std::ostringstream& out) {
    out << "### Unit types\n\n"
        << "| `type` | id | parameters | what it is |\n"
        << "|---|---|---|---|\n";
    for (const UnitTypeInfo& type : unitTypeCatalogue()) {
        out << "| " << code(type.name) << " | " << type.typeId << " | " << type.params.size()
            << " | " << type.title << ". " << type.description << " |\n";
    }
    out << "\n";
}

void writeParameters(std::ostringstream& out, const UnitTypeInfo& type) {
    out << "#### " << code(type.name) << ": " << type.title << "\n\n"
        << type.description << "\n\n"
        << "| # | name | kind | unit | range | default | stored | meaning |\n"
        << "|---|---|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < type.params.size(); ++i) {
        const ParamInfo& p = type.params[i];
        out << "| " << i << " | " << code(p.name) << " | " << kindText(p.kind) << " | " << p.unit
            << " | " << rangeText(p) << " | " << defaultText(p) << " | " << storedText(p) << " | "
            << p.description << " |\n";
    }
    out << "\n";
}

void writeNameTable(std::ostringstream& out, std::span<const ControlName> names,
                    std::string_view indexHeading) {
    out << "| name | " << indexHeading << " | meaning |\n|---|---|---|\n";
    for (const ControlName& n : names) {
        out << "| " << code(n.name) << " | " << n.index << " | " << n.description << " |\n";
    }
    out << "\n";
}

void writeRouteSources(std::ostringstream& out) {
    out << "### Route sources\n\n"
        << "Every unit has these control values. Values from MIDI data bytes run 0 .. 1 "
           "(byte / 127).\n\n";
    writeNameTable(out, commonControlNames(), "index");
    out << "Also: " << code("controller:c") << " (controller c, 0..127, index 35 + c), "
        << code("global:k") << " (global value k, 0..1023, shared by all units; a "
        << code("publish") << " route writes 32..47, MIDI system messages write 0..255), "
        << code("control:i") << " (any other control value of the unit by index).\n\n"
        << "Values published by particular unit types (names valid only in their routes):\n\n";
    // Types without their own control names get no table.
    for (const UnitTypeInfo& type : unitTypeCatalogue()) {
        if (typeControlNames(type.typeId).empty()) continue;
        out << code(type.name) << ":\n\n";
        writeNameTable(out, typeControlNames(type.typeId), "index");
    }
    out << "### Route generators\n\n"
        << "A generator takes the place of a source; " << code("shape") << " sets it.\n\n";
    writeNameTable(out, generatorNames(), "kind");
}

void writeEnvelopeCurves(std::ostringstream& out) {
    out << "### Envelope curves\n\n";
    writeNameTable(out, envelopeCurveNames(), "value");
}

void writeBusSignals(std::ostringstream& out) {
    // The signal names are the values of the patch bus's first parameter.
    const UnitTypeInfo& patchBus = *findUnitType(TYPE_PATCH_BUS);
    out << "### Bus signals of " << code(patchBus.name) << "\n\n"
        << "Parameters of kind *bus signal* name one of these; the signals from " << code("noise")
        << " to " << code("output") << " hold the previous sample's value.\n\n"
        << "| name | value |\n|---|---|\n";
    for (const NamedValue& v : patchBus.params[0].values) {
        out << "| " << code(v.name) << " | " << v.value << " |\n";
    }
    out << "\n";
}

}  // namespace

std::string patchReference() {
    std::ostringstream out;
    out << "## Reference\n\n";
    writeUnitTypes(out);
    writeRouteSources(out);
    writeEnvelopeCurves(out);
    writeBusSignals(out);
    out << "### Parameters\n\n"
        << "*stored*: the song stores a number as value x scale, rounded to a whole number; "
           "integers and choices are stored as they are.\n\n";
    for (const UnitTypeInfo& type : unitTypeCatalogue()) {
        writeParameters(out, type);
    }
    return out.str();
}

// Everything up to the end of the begin marker is kept, followed by two newlines, the fresh
// reference, and the text from the end marker on. Whatever stood between the markers is dropped.
// An end marker before the begin marker is refused, like a missing one.
std::string withPatchReference(const std::string& document) {
    const size_t begin = document.find(REFERENCE_BEGIN);
    const size_t end = document.find(REFERENCE_END);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        throw std::runtime_error(std::string("the document has no generated reference part; it "
                                             "needs the lines\n") +
                                 REFERENCE_BEGIN + "\n" + REFERENCE_END);
    }
    const size_t bodyStart = begin + std::string(REFERENCE_BEGIN).size();
    return document.substr(0, bodyStart) + "\n\n" + patchReference() + document.substr(end);
}

}  // namespace lantern
