/*
 * Converts a unit's parameters and modulation routes between their stored values and their patch
 * form. Reading (applyParameters, applyRoutes, applyStoredRecord) checks each key against the unit
 * type's catalogue, converts natural values to stored ones and throws PatchError with a path built
 * by at() and, for misspelt names, a suggestion. Writing (writeParameters, writeRoutes,
 * writeStoredRecord) emits only what differs from defaults and falls back to "param:N" keys or raw
 * routes when the named form cannot carry a value exactly. routeJson checks this by reading its
 * own named output back through readRoute.
 */
#include "authoring/unit_settings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "authoring/patch_names.h"
#include "engine/control_block.h"
#include "engine/unit.h"

namespace lantern {

namespace {

constexpr std::string_view PARAM_PREFIX = "param:";
// A patch gain of 1.0 is stored as 10000 and 0.25 as 2500; finer fractions are rounded away by
// storedGain.
constexpr double ROUTE_GAIN_SCALE = 10000.0;  // route gains and shapes are stored in 1/10000

// Every key a route object may hold; readRoute rejects any other with a suggestion from this list.
constexpr std::string_view ROUTE_KEYS[] = {"source", "amount",  "to",    "target", "bias", "keep",
                                           "gain",   "product", "shape", "range",  "raw"};
// The keys of a unit's "stored" object that are always accepted; applyStoredRecord also accepts
// the caller's otherKeys.
constexpr std::string_view STORED_KEYS[] = {"param_count", "surplus", "trailer", "header"};

// Parameters listed in elsewhere.indices are set through some other part of the patch:
// applyParameters refuses them as keys and writeParameters never writes them.
bool isElsewhere(const ElsewhereParams& elsewhere, int index) {
    return std::find(elsewhere.indices.begin(), elsewhere.indices.end(), index) !=
           elsewhere.indices.end();
}

// "param:12" -> 12, or -1 when the key is not of that form.
int rawParameterIndex(std::string_view key) {
    if (!key.starts_with(PARAM_PREFIX)) return -1;
    int index = 0;
    const std::string_view digits = key.substr(PARAM_PREFIX.size());
    // At most four digits keeps the index at or below 9999, so it cannot overflow; "param:",
    // "param:+1" and "param:12a" all give -1.
    if (digits.empty() || digits.size() > 4) return -1;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        index = index * 10 + (c - '0');
    }
    return index;
}

bool listed(std::span<const std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Never returns; the message ends with a suggestion drawn from candidates.
[[noreturn]] void unknownKey(const std::string& where, const std::string& key,
                             std::vector<std::string_view> candidates, const std::string& what) {
    throw PatchError(where,
                     "unknown " + what + " " + quotedName(key) + suggestion(key, candidates));
}

int32_t storedGain(const Json& value, const std::string& where) {
    // Scales and rounds: 1.5 becomes 15000, 0.00004 becomes 0.
    const double stored = std::round(asNumber(value, where) * ROUTE_GAIN_SCALE);
    // Written as a negated test so that a NaN, which fails both comparisons, is rejected too.
    if (!(stored >= INT32_MIN && stored <= INT32_MAX)) {
        throw PatchError(where, "the number is too large");
    }
    return static_cast<int32_t>(stored);
}

// Resolves a control given by name for this unit's type, or by number, to its index. Indices from
// ROUTE_STEPPED_RANDOM to ROUTE_SMOOTHER are generators and pass only when generatorAllowed, which
// readRoute sets for a source but not for an amount or a publish "to"; every other index must be a
// valid control of the unit.
int32_t controlIndex(const Json& value, const std::string& where, const Unit& unit,
                     bool generatorAllowed) {
    int32_t index;
    if (value.is_string()) {
        const std::string& name = value.get_ref<const std::string&>();
        const auto parsed = parseControlIndexName(name, unit.typeId);
        if (!parsed) {
            // A name that is valid for another unit type gets a message naming that type, which is
            // more useful than a spelling suggestion.
            for (const UnitTypeInfo& other : unitTypeCatalogue()) {
                if (parseControlIndexName(name, other.typeId)) {
                    throw PatchError(where, quotedName(name) + " is a value of " +
                                                std::string(other.name) + ", not of " +
                                                std::string(catalogueOf(unit).name));
                }
            }
            throw PatchError(where, "unknown route source " + quotedName(name) +
                                        suggestion(name, allControlNames(unit.typeId)));
        }
        index = *parsed;
    } else {
        index = asInt32(value, where);
    }
    const bool generator = index >= ROUTE_STEPPED_RANDOM && index <= ROUTE_SMOOTHER;
    if (generator ? !generatorAllowed : !unit.controls.isValidControlIndex(index)) {
        throw PatchError(where, "\"" + controlIndexName(index, unit.typeId) +
                                    "\" cannot be used here on a unit of type " +
                                    std::string(catalogueOf(unit).name));
    }
    return index;
}

// The parameter a route drives, or null for a disabled route (negative target).
const ParamInfo* targetParam(const Unit& unit, int32_t target) {
    const auto params = catalogueOf(unit).params;
    // A target at or past the catalogue's parameter count also gives null, so the callers handle
    // it the same way as a disabled route.
    return target >= 0 && static_cast<size_t>(target) < params.size() ? &params[target] : nullptr;
}

// A name must be a parameter of the unit's type. A number is bounded only above by the unit's
// parameter count, so a negative number passes and gives a disabled route.
int32_t routeTarget(const Json& value, const std::string& where, const Unit& unit) {
    const UnitTypeInfo& type = catalogueOf(unit);
    if (value.is_string()) {
        const std::string& name = value.get_ref<const std::string&>();
        const int index = findParameter(type, name);
        if (index < 0) {
            std::vector<std::string_view> names;
            for (const ParamInfo& p : type.params)
                names.push_back(p.name);
            throw PatchError(where, "unknown parameter " + quotedName(name) + " of " +
                                        std::string(type.name) + suggestion(name, names));
        }
        return index;
    }
    const int32_t index = asInt32(value, where);
    if (index >= unit.params.count()) {
        throw PatchError(where, "parameter " + std::to_string(index) + " does not exist; " +
                                    std::string(type.name) + " has " +
                                    std::to_string(unit.params.count()));
    }
    return index;
}

int32_t rangeEnd(const Json& value, const std::string& where, const ParamInfo* target) {
    // With no target parameter, the number is taken as already stored.
    if (target == nullptr) return asInt32(value, where);
    // Choices are written by name or by one of their numbers, and stored as the matching value.
    if (target->kind == ParamKind::Enumeration || target->kind == ParamKind::BusSelector) {
        return storedParameterValue(*target, value, where);
    }
    const auto stored = toStored(*target, asNumber(value, where));
    // toStored returning nothing means the natural value has no stored form.
    if (!stored) throw PatchError(where, "the number is too large");
    return *stored;
}

// The inverse of rangeEnd, so that a range read back from this form gives the same stored ends.
Json rangeEndJson(int32_t stored, const ParamInfo* target) {
    if (target == nullptr || target->kind == ParamKind::Unused) return stored;
    if (target->kind == ParamKind::Enumeration || target->kind == ParamKind::BusSelector) {
        return parameterValueJson(*target, stored);
    }
    return numberJson(toNatural(*target, stored));
}

// The range a route gets when the patch gives none: the target's whole min..max converted to
// stored values, or 0..0 when there is no target or it is Unused. A bound with no stored form
// becomes 0. namedRouteJson compares against the same result, so a route spanning the whole
// default range writes no "range".
void defaultRange(const ParamInfo* target, ModRoute& route) {
    const bool numeric = target != nullptr && target->kind != ParamKind::Unused;
    route.rangeMin = numeric ? toStored(*target, target->min).value_or(0) : 0;
    route.rangeMax = numeric ? toStored(*target, target->max).value_or(0) : 0;
}

// Takes the ten stored fields in the same order routeJson writes them, with no name lookups,
// defaults or range checks.
ModRoute readRawRoute(const Json& raw, const std::string& where) {
    if (!raw.is_array() || raw.size() != 10) {
        throw PatchError(where,
                         "a raw route is a list of 10 whole numbers: source, amount, "
                         "target, bias, keep, gain, product, shape, range low, range high");
    }
    ModRoute r;
    int32_t* fields[] = {&r.source,     &r.amount,      &r.target, &r.bias,     &r.keepGain,
                         &r.signalGain, &r.productGain, &r.shape,  &r.rangeMin, &r.rangeMax};
    for (size_t i = 0; i < 10; ++i)
        *fields[i] = asInt32(raw[i], at(where, i));
    return r;
}

// A route's range lies within its target's: beyond it the route would drive the parameter to
// values that no setting of the patch can give.
void checkWithinTarget(const ModRoute& r, const std::string& where, const ParamInfo* target) {
    if (target == nullptr ||
        (target->kind != ParamKind::Float && target->kind != ParamKind::Integer))
        return;
    // A bound with no stored form leaves that side unbounded; only Float and Integer targets reach
    // this point.
    const int32_t low = toStored(*target, target->min).value_or(INT32_MIN);
    const int32_t high = toStored(*target, target->max).value_or(INT32_MAX);
    for (const int32_t end : {r.rangeMin, r.rangeMax}) {
        if (end < low || end > high) {
            throw PatchError(where, "the range lies outside " + std::string(target->name) + "'s " +
                                        numberJson(target->min).dump() + " .. " +
                                        numberJson(target->max).dump());
        }
    }
}

// Compares every field that readRawRoute fills; routeJson uses it to confirm that a named form
// reads back exactly.
bool sameStoredFields(const ModRoute& a, const ModRoute& b) {
    return a.source == b.source && a.amount == b.amount && a.target == b.target &&
           a.bias == b.bias && a.keepGain == b.keepGain && a.signalGain == b.signalGain &&
           a.productGain == b.productGain && a.shape == b.shape && a.rangeMin == b.rangeMin &&
           a.rangeMax == b.rangeMax;
}

// Unknown keys are checked first, so a misspelt key is reported even beside "raw". A publish route
// stores the global it writes, taken from "to", in the amount field; other routes take "amount",
// which defaults to CONTROL_ONE. "gain" defaults to 1 and the other gains to 0, and the range
// defaults to the target's full range.
ModRoute readRoute(const Json& object, const std::string& where, const Unit& unit) {
    asObject(object, where);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!listed(ROUTE_KEYS, it.key())) {
            unknownKey(where, it.key(), {std::begin(ROUTE_KEYS), std::end(ROUTE_KEYS)},
                       "route key");
        }
    }
    if (object.contains("raw")) {
        // "raw" must be the route's only key, since all ten fields come from it.
        if (object.size() != 1) throw PatchError(where, "a raw route has no other keys");
        return readRawRoute(object["raw"], at(where, "raw"));
    }
    if (!object.contains("source")) throw PatchError(where, "the route has no \"source\"");

    ModRoute r;
    r.source = controlIndex(object["source"], at(where, "source"), unit, true);
    const bool publish = r.source == ROUTE_PUBLISH;
    if (publish) {
        if (object.contains("amount")) {
            throw PatchError(where, "a publish route names the value it writes with \"to\"");
        }
        if (!object.contains("to")) throw PatchError(where, "the publish route has no \"to\"");
        // A number is accepted here without a lookup; only the PUBLISH_FIRST..PUBLISH_LAST test
        // below bounds it.
        r.amount = object["to"].is_string()
                       ? controlIndex(object["to"], at(where, "to"), unit, false)
                       : asInt32(object["to"], at(where, "to"));
        // The message counts globals from GLOBAL_CONTROL_BASE, so the index GLOBAL_CONTROL_BASE +
        // 3 reads as global:3.
        if (r.amount < PUBLISH_FIRST || r.amount > PUBLISH_LAST) {
            throw PatchError(
                at(where, "to"),
                "a publish route writes one of global:" +
                    std::to_string(PUBLISH_FIRST - GLOBAL_CONTROL_BASE) +
                    " .. global:" + std::to_string(PUBLISH_LAST - GLOBAL_CONTROL_BASE));
        }
    } else {
        if (object.contains("to")) throw PatchError(where, "only publish routes have \"to\"");
        r.amount = object.contains("amount")
                       ? controlIndex(object["amount"], at(where, "amount"), unit, false)
                       : CONTROL_ONE;
    }
    // A publish route may omit "target", in which case r.target keeps the value ModRoute starts
    // with.
    if (object.contains("target")) {
        r.target = routeTarget(object["target"], at(where, "target"), unit);
    } else if (!publish) {
        throw PatchError(where, "the route has no \"target\"");
    }
    r.bias = object.contains("bias") ? storedGain(object["bias"], at(where, "bias")) : 0;
    r.keepGain = object.contains("keep") ? storedGain(object["keep"], at(where, "keep")) : 0;
    r.signalGain = object.contains("gain") ? storedGain(object["gain"], at(where, "gain"))
                                           : static_cast<int32_t>(ROUTE_GAIN_SCALE);
    r.productGain =
        object.contains("product") ? storedGain(object["product"], at(where, "product")) : 0;
    r.shape = object.contains("shape") ? storedGain(object["shape"], at(where, "shape")) : 0;

    // The range is worked out only after the target is known, because both its default and the
    // conversion of its ends depend on the target parameter.
    const ParamInfo* target = targetParam(unit, r.target);
    defaultRange(target, r);
    if (object.contains("range")) {
        const std::string rangeWhere = at(where, "range");
        const Json& range = asArray(object["range"], rangeWhere);
        if (range.size() != 2) throw PatchError(rangeWhere, "a range is [low, high]");
        r.rangeMin = rangeEnd(range[0], at(rangeWhere, 0), target);
        r.rangeMax = rangeEnd(range[1], at(rangeWhere, 1), target);
        // Only a range the patch gives is checked; the default is the target's own range.
        checkWithinTarget(r, rangeWhere, target);
    }
    return r;
}

// Writes only what differs from readRoute's defaults: amount when it is not CONTROL_ONE, each gain
// when it is not its default, and the range when it is not the target's full range. A publish
// route whose target is -1 writes no "target"; any other target with no catalogue parameter is
// written as its number.
Json namedRouteJson(const ModRoute& r, const Unit& unit) {
    const ParamInfo* target = targetParam(unit, r.target);
    Json route;
    route["source"] = controlIndexName(r.source, unit.typeId);
    if (r.source == ROUTE_PUBLISH) {
        route["to"] = controlIndexName(r.amount, unit.typeId);
    } else if (r.amount != CONTROL_ONE) {
        route["amount"] = controlIndexName(r.amount, unit.typeId);
    }
    if (target != nullptr) {
        route["target"] = target->name;
    } else if (r.source != ROUTE_PUBLISH || r.target != -1) {
        route["target"] = r.target;
    }
    auto gain = [&](const char* key, int32_t stored, int32_t standard) {
        // Divides back to the patch's scale: a stored 2500 is written as 0.25.
        if (stored != standard) route[key] = numberJson(stored / ROUTE_GAIN_SCALE);
    };
    gain("gain", r.signalGain, static_cast<int32_t>(ROUTE_GAIN_SCALE));
    gain("keep", r.keepGain, 0);
    gain("product", r.productGain, 0);
    gain("bias", r.bias, 0);
    gain("shape", r.shape, 0);
    ModRoute standard;
    defaultRange(target, standard);
    if (r.rangeMin != standard.rangeMin || r.rangeMax != standard.rangeMax) {
        route["range"] =
            Json::array({rangeEndJson(r.rangeMin, target), rangeEndJson(r.rangeMax, target)});
    }
    return route;
}

// The raw form for a route whose stored fields no named form gives back, else the named form.
Json routeJson(const ModRoute& r, const Unit& unit) {
    Json named = namedRouteJson(r, unit);
    try {
        // The named form is kept only if readRoute accepts it and gives back every stored field; a
        // value the named form loses or cannot express falls through to the raw list.
        const ModRoute back = readRoute(named, "", unit);
        if (sameStoredFields(back, r)) return named;
    } catch (const PatchError&) {
        // a route that a patch cannot name (a publish route to a global it may not write, a
        // range beyond its target's): kept as stored
    }
    return {{"raw", Json::array({r.source, r.amount, r.target, r.bias, r.keepGain, r.signalGain,
                                 r.productGain, r.shape, r.rangeMin, r.rangeMax})}};
}

}  // namespace

// Builds the dotted path used in messages: at("", "routes") is "routes" and at("unit", "routes")
// is "unit.routes".
std::string at(const std::string& where, std::string_view key) {
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

// Indices add brackets even to an empty path: at("routes", 2) is "routes[2]" and at("", 0) is
// "[0]".
std::string at(const std::string& where, size_t index) {
    return where + "[" + std::to_string(index) + "]";
}

// Each reader and writer here looks up the type through this, so a unit type with no catalogue
// entry fails both ways with a PatchError that has an empty path.
const UnitTypeInfo& catalogueOf(const Unit& unit) {
    const UnitTypeInfo* type = findUnitType(unit.typeId);
    if (type == nullptr) {
        throw PatchError("", "unit type " + std::to_string(unit.typeId) + " has no patch form");
    }
    return *type;
}

// Choices write their name, or the bare number when it has none; Float values convert to natural
// units; Integer and Unused values are written as stored.
Json parameterValueJson(const ParamInfo& param, int32_t stored) {
    switch (param.kind) {
        case ParamKind::Enumeration:
        case ParamKind::BusSelector:
            if (const NamedValue* v = findNamedValue(param, stored)) return v->name;
            return stored;
        case ParamKind::Float:
            return numberJson(toNatural(param, stored));
        case ParamKind::Integer:
        case ParamKind::Unused:
            return stored;
    }
    return stored;
}

namespace {

// " (square, saw, half_saw)": the values a choice takes, for a message about a wrong one. Bus
// signals are too many to list; the nearest name is suggested for them instead.
std::string valueList(const ParamInfo& param) {
    if (param.kind != ParamKind::Enumeration) return "";
    std::string list;
    for (const NamedValue& v : param.values)
        list += (list.empty() ? " (" : ", ") + std::string(v.name);
    return list + ")";
}

}  // namespace

// Choices accept a name or a number, and either must match one of the named values. Unused accepts
// any 32-bit integer. Integer and Float values are checked against min..max in natural units
// before conversion, so the value reaching toStored lies within the parameter's range.
int32_t storedParameterValue(const ParamInfo& param, const Json& value, const std::string& where) {
    if (param.kind == ParamKind::Enumeration || param.kind == ParamKind::BusSelector) {
        if (value.is_string()) {
            const std::string& name = value.get_ref<const std::string&>();
            if (const NamedValue* v = findNamedValue(param, name)) return v->value;
            std::vector<std::string_view> names;
            for (const NamedValue& v : param.values)
                names.push_back(v.name);
            throw PatchError(where, quotedName(name) + " is not one of the values of " +
                                        std::string(param.name) + valueList(param) +
                                        suggestion(name, names));
        }
        const int32_t stored = asInt32(value, where);
        if (findNamedValue(param, stored) == nullptr) {
            throw PatchError(where, std::to_string(stored) + " is not one of the values of " +
                                        std::string(param.name) + valueList(param));
        }
        return stored;
    }
    if (param.kind == ParamKind::Unused) return asInt32(value, where);

    // An Integer value must be a whole number that fits in int32 before the range test; a Float
    // takes any number.
    const double natural = param.kind == ParamKind::Integer
                               ? static_cast<double>(asInteger(value, where, INT32_MIN, INT32_MAX))
                               : asNumber(value, where);
    if (natural < param.min || natural > param.max) {
        auto text = [](double v) {
            const Json j = numberJson(v);
            return j.dump();
        };
        throw PatchError(where, text(natural) + " is outside the range " + text(param.min) +
                                    " .. " + text(param.max) +
                                    (param.unit.empty() ? "" : " " + std::string(param.unit)) +
                                    " of " + std::string(param.name));
    }
    return *toStored(param, natural);
}

// Every parameter is first reset to its default, so a key the patch omits keeps its default. Keys
// in structural belong to the caller and are skipped. A "param:N" key stores a raw number by
// index, with no kind or range check. A name in elsewhere's list is refused with its hint, and an
// unknown key gets a suggestion drawn from both parameter and structural names.
void applyParameters(const Json& object, const std::string& where, Unit& unit,
                     std::span<const std::string_view> structural,
                     const ElsewhereParams& elsewhere) {
    const UnitTypeInfo& type = catalogueOf(unit);
    for (size_t i = 0; i < type.params.size(); ++i) {
        unit.params.loadValue(static_cast<int>(i), defaultStored(type.params[i]));
    }
    asObject(object, where);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (listed(structural, key)) continue;
        const std::string keyWhere = at(where, key);
        const int raw = rawParameterIndex(key);
        if (raw >= 0) {
            // The bound is the unit's own parameter count, which the message states.
            if (raw >= unit.params.count()) {
                throw PatchError(keyWhere, std::string(type.name) + " has " +
                                               std::to_string(unit.params.count()) + " parameters");
            }
            unit.params.loadValue(raw, asInt32(it.value(), keyWhere));
            continue;
        }
        const int index = findParameter(type, key);
        if (index >= 0 && isElsewhere(elsewhere, index)) {
            throw PatchError(keyWhere, std::string(elsewhere.hint));
        }
        if (index < 0) {
            std::vector<std::string_view> candidates(structural.begin(), structural.end());
            for (const ParamInfo& p : type.params)
                candidates.push_back(p.name);
            unknownKey(where, key, candidates, "parameter of " + std::string(type.name));
        }
        unit.params.loadValue(index,
                              storedParameterValue(type.params[index], it.value(), keyWhere));
    }
}

void applyRoutes(const Json& object, const std::string& where, Unit& unit) {
    if (!object.contains("routes")) return;
    const std::string routesWhere = at(where, "routes");
    const Json& routes = asArray(object["routes"], routesWhere);
    // The limit applies to the patch's list alone, because the routes are appended to whatever the
    // unit already holds.
    if (routes.size() > static_cast<size_t>(ControlBlock::MAX_ROUTES)) {
        throw PatchError(routesWhere, "a unit has at most " +
                                          std::to_string(ControlBlock::MAX_ROUTES) + " routes");
    }
    for (size_t i = 0; i < routes.size(); ++i) {
        unit.controls.routes.push_back(readRoute(routes[i], at(routesWhere, i), unit));
    }
}

void applyStoredRecord(const Json& object, const std::string& where, Unit& unit,
                       std::span<const std::string_view> otherKeys) {
    // The optional "stored" object holds details of the stored form that parameters and routes
    // cannot express. Keys in otherKeys are only allowed through here; reading them is left to the
    // caller.
    if (!object.contains("stored")) return;
    const std::string storedWhere = at(where, "stored");
    const Json& stored = asObject(object["stored"], storedWhere);
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!listed(STORED_KEYS, it.key()) && !listed(otherKeys, it.key())) {
            std::vector<std::string_view> candidates(std::begin(STORED_KEYS),
                                                     std::end(STORED_KEYS));
            candidates.insert(candidates.end(), otherKeys.begin(), otherKeys.end());
            unknownKey(storedWhere, it.key(), candidates, "stored detail");
        }
    }
    if (stored.contains("param_count")) {
        // Bounded to 0 .. 1048576 (1 << 20).
        unit.stored.paramCount = static_cast<int32_t>(
            asInteger(stored["param_count"], at(storedWhere, "param_count"), 0, 1 << 20));
    }
    if (stored.contains("surplus")) {
        const std::string surplusWhere = at(storedWhere, "surplus");
        const Json& surplus = asArray(stored["surplus"], surplusWhere);
        // A given "surplus" replaces the whole list rather than adding to it.
        unit.stored.surplusParams.clear();
        for (size_t i = 0; i < surplus.size(); ++i)
            unit.stored.surplusParams.push_back(asInt32(surplus[i], at(surplusWhere, i)));
    }
    if (stored.contains("trailer")) {
        unit.stored.trailer = asWord(stored["trailer"], at(storedWhere, "trailer"));
    }
    if (stored.contains("header")) {
        unit.stored.header = asWord(stored["header"], at(storedWhere, "header"));
    }
}

// Parameters set elsewhere are never written. A default value is skipped unless allParameters is
// set, and an Unused default is always skipped. A value outside the natural range, or a choice
// number that has no name, is written as "param:N" so that applyParameters loads it back
// unchanged.
void writeParameters(const Unit& unit, bool allParameters, Json& object,
                     const ElsewhereParams& elsewhere) {
    const UnitTypeInfo& type = catalogueOf(unit);
    for (size_t i = 0; i < type.params.size(); ++i) {
        const int index = static_cast<int>(i);
        const ParamInfo& p = type.params[i];
        const int32_t stored = unit.params.storedValue(index);
        if (isElsewhere(elsewhere, index)) continue;
        const bool standard = stored == defaultStored(p);
        if (standard && (!allParameters || p.kind == ParamKind::Unused)) continue;
        // A value the natural form cannot carry (out of range, or a number between two named
        // values) is kept by index.
        if (p.kind == ParamKind::Unused || inRange(p, stored)) {
            object[std::string(p.name)] = parameterValueJson(p, stored);
        } else {
            object[std::string(PARAM_PREFIX) + std::to_string(i)] = stored;
        }
    }
}

void writeRoutes(const Unit& unit, Json& object) {
    // "routes" appears only for a unit that has at least one route.
    if (unit.controls.routes.empty()) return;
    Json routes = Json::array();
    for (const ModRoute& r : unit.controls.routes)
        routes.push_back(routeJson(r, unit));
    object["routes"] = routes;
}

// Merges into any "stored" object the caller has already put on `object`, and attaches it only
// when it ends up non-empty.
void writeStoredRecord(const Unit& unit, Json& object) {
    Json stored = object.contains("stored") ? object["stored"] : Json::object();
    // A negative paramCount, or one equal to the unit's actual count, adds nothing, so only a
    // differing stored count is written.
    if (unit.stored.paramCount >= 0 && unit.stored.paramCount != unit.params.count()) {
        stored["param_count"] = unit.stored.paramCount;
    }
    if (!unit.stored.surplusParams.empty()) stored["surplus"] = unit.stored.surplusParams;
    if (unit.stored.trailer) stored["trailer"] = *unit.stored.trailer;
    if (unit.stored.header) stored["header"] = *unit.stored.header;
    if (!stored.empty()) object["stored"] = stored;
}

}  // namespace lantern
