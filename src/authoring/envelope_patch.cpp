/*
 * Converts between an envelope unit's stored record and its patch JSON object, in both directions.
 * applyEnvelope applies parameters and routes, builds the mode word from the optional "stored"
 * object and the mode keys, and derives the sustain word. It then turns each point from
 * milliseconds and -1..1 into stored integers, using scales picked by the mode word, and hands the
 * record to the unit. envelopeJson runs the same steps backwards. A running absolute time is
 * passed through the per-point helpers so that difference-coded times can be turned to and from
 * absolute ones, which means points must be handled in array order. Stored data that the plain
 * keys cannot express is carried through "raw" points and the "stored" object.
 */
#include "authoring/envelope_patch.h"

#include <cmath>

#include "authoring/patch_layout.h"
#include "authoring/patch_names.h"
#include "authoring/unit_settings.h"
#include "engine/envelope_unit.h"

namespace lantern {

namespace {

// The mode word bits set by the envelope's own keys. other_mode_bits may not touch them, and
// envelopeJson writes only the bits outside them as other_mode_bits.
constexpr uint32_t FLAG_BITS = EnvelopeRecord::MODE_BITS | EnvelopeRecord::TIMES_IN_THOUSANDTHS |
                               EnvelopeRecord::VALUES_IN_THOUSANDTHS;
// The low byte of a point's flags holds its curve shape, matching the 0..255 range that readPoint
// accepts for a numeric curve.
constexpr uint32_t SHAPE_MASK = 0xFF;
// The two selectors are 4-bit fields: the value selector in bits 24..27 and the time selector in
// bits 28..31. Because the time field is the top of the word, pointJson needs no mask for it.
constexpr int VALUE_SELECTOR_SHIFT = 24;
constexpr int TIME_SELECTOR_SHIFT = 28;
// Bits 8..23 lie between the shape byte and the selectors; they pass through unchanged as a
// point's "flags".
constexpr uint32_t OTHER_POINT_BITS = 0x00FFFF00;
constexpr double FULL_SCALE = 1000.0;  // point values are thousandths of full scale

struct ModeFlag {
    std::string_view key;
    uint32_t bit;
};
// One table serves both reading and writing, so an entry added here is handled by applyEnvelope
// and envelopeJson alike.
constexpr ModeFlag MODE_FLAGS[] = {
    {"loop", ENVELOPE_LOOP},
    {"release_to_sustain", ENVELOPE_RELEASE_TO_SUSTAIN},
    {"ignore_release", ENVELOPE_IGNORE_RELEASE},
};
// Every key a point object may carry; readPoint rejects any other key and suggests the closest
// one.
constexpr std::string_view POINT_KEYS[] = {"time",        "value", "curve", "value_offset",
                                           "time_offset", "flags", "raw"};
// The keys of the "stored" object, handed on to applyStoredRecord; differences through
// sustain_word are read in this file.
constexpr std::string_view ENVELOPE_STORED_KEYS[] = {
    "differences",  "times_in_thousandths", "values_in_thousandths", "other_mode_bits",
    "sustain_word", "record_order",         "unreferenced"};
// A point's value offset selector names one of 8 values, its time offset selector one of 4;
// the stored form has room for 15 (the engine takes larger ones as the last).
constexpr int64_t VALUE_SELECTORS = 8;
constexpr int64_t TIME_SELECTORS = 4;

// Steps of the stored numbers per natural unit.
struct Scales {
    double time;   // per millisecond
    double value;  // per full scale
};

// With both thousandths bits set, 1 ms is 1000 time steps and full scale (value 1) is 1,000,000
// value steps. With neither bit set, they are 1 and 1000.
Scales scalesOf(uint32_t modeWord) {
    return {modeWord & EnvelopeRecord::TIMES_IN_THOUSANDTHS ? 1000.0 : 1.0,
            FULL_SCALE * (modeWord & EnvelopeRecord::VALUES_IN_THOUSANDTHS ? 1000.0 : 1.0)};
}

// Precondition: the unit must really be an EnvelopeUnit, since the cast is not checked.
EnvelopeUnit& asEnvelope(Unit& unit) {
    return static_cast<EnvelopeUnit&>(unit);
}

// Returns `standard` when the key is absent; a present value must be a boolean, and an error names
// the key.
bool flag(const Json& object, std::string_view key, const std::string& where, bool standard) {
    const Json* value = member(object, key);
    return value != nullptr ? asBool(*value, at(where, key)) : standard;
}

// The negated test also rejects NaN, because NaN fails both comparisons.
int32_t fitStored(double stored, const std::string& where) {
    if (!(stored >= INT32_MIN && stored <= INT32_MAX)) {
        throw PatchError(where, "the number is too large for the song to store");
    }
    return static_cast<int32_t>(stored);
}

// An absent key gives 0 (no offset). A present one must lie in 1..selectors, so 0 cannot be
// written explicitly.
int32_t selector(const Json& point, std::string_view key, const std::string& where,
                 int64_t selectors) {
    const Json* value = member(point, key);
    return value != nullptr ? static_cast<int32_t>(asInteger(*value, at(where, key), 1, selectors))
                            : 0;
}

// The sustain point and the loop start as stored: from "sustain" and "loop_start", which name
// points of the envelope, or, for a song that stores other values, as its stored word.
uint32_t sustainWord(const Json& object, const std::string& where, const Json& stored,
                     const std::string& storedWhere, size_t pointCount) {
    // Is -1 for an empty point list, which pointIndex rejects as soon as a sustain or loop key is
    // present.
    const int64_t lastPoint = static_cast<int64_t>(pointCount) - 1;
    const Json* word = member(stored, "sustain_word");
    const Json* sustain = member(object, "sustain");
    const Json* loopStart = member(object, "loop_start");
    // An explicit stored word excludes the named keys, so the two forms can never disagree.
    if (word != nullptr) {
        if (sustain != nullptr || loopStart != nullptr) {
            throw PatchError(at(storedWhere, "sustain_word"),
                             "a stored sustain word stands instead of \"sustain\" and "
                             "\"loop_start\"");
        }
        return asWord(*word, at(storedWhere, "sustain_word"));
    }
    // The stored word has 16 bits for each, and the sustain index 0xFFFF means none.
    auto pointIndex = [&](const Json& index, std::string_view key, int64_t storable) {
        if (lastPoint < 0) throw PatchError(at(where, key), "the envelope has no points");
        // The upper bound is both the last point and what the stored half can hold; 0xFFFE for
        // sustain keeps a named sustain from ever equalling NO_SUSTAIN.
        return asInteger(index, at(where, key), 0, std::min(lastPoint, storable));
    };
    const uint32_t sustainIndex =
        sustain != nullptr ? static_cast<uint32_t>(pointIndex(*sustain, "sustain", 0xFFFE))
                           : EnvelopeRecord::NO_SUSTAIN;
    // Loop start is limited to INT16_MAX because envelopeJson reads the high half back as a signed
    // 16-bit number.
    const int64_t loop = loopStart != nullptr ? pointIndex(*loopStart, "loop_start", INT16_MAX) : 0;
    // For example, sustain 1 and no loop_start give (0 << 16) | 1 = 1; loop_start 2 and no sustain
    // give 2 << 16 | NO_SUSTAIN.
    return static_cast<uint32_t>(static_cast<uint16_t>(loop)) << 16 | sustainIndex;
}

// Validates the point's keys, then builds the stored point either from a raw triple or from time,
// value, curve, selectors and flags. absoluteTime goes in as the previous point's absolute time
// and comes out as this point's.
StoredEnvelopePoint readPoint(const Json& point, const std::string& where, const Scales& scales,
                              bool differences, int64_t& absoluteTime) {
    asObject(point, where);
    for (auto it = point.begin(); it != point.end(); ++it) {
        if (std::find(std::begin(POINT_KEYS), std::end(POINT_KEYS), it.key()) ==
            std::end(POINT_KEYS)) {
            throw PatchError(where, "unknown point key " + quotedName(it.key()) +
                                        suggestion(it.key(), POINT_KEYS));
        }
    }
    if (const Json* raw = member(point, "raw")) {
        const std::string rawWhere = at(where, "raw");
        // A raw point must be a 3-element array with no sibling keys, so that nothing else can
        // contradict the stored numbers.
        if (point.size() != 1 || !raw->is_array() || raw->size() != 3) {
            throw PatchError(rawWhere, "a raw point is [time, value, flags] as stored, alone");
        }
        StoredEnvelopePoint stored{asInt32((*raw)[0], at(rawWhere, 0)),
                                   asInt32((*raw)[1], at(rawWhere, 1)),
                                   asInt32((*raw)[2], at(rawWhere, 2))};
        // Even a raw point updates the running absolute time, so that the difference-coded points
        // after it stay relative to the true previous time.
        absoluteTime = differences ? absoluteTime + stored.time : stored.time;
        return stored;
    }
    const Json* time = member(point, "time");
    const Json* value = member(point, "value");
    if (time == nullptr || value == nullptr) {
        throw PatchError(where, "a point needs a \"time\" (ms) and a \"value\" (-1 .. 1)");
    }
    const double ms = asNumber(*time, at(where, "time"));
    const double v = asNumber(*value, at(where, "value"));
    if (ms < 0) throw PatchError(at(where, "time"), "a point's time cannot be negative");
    if (v < -1 || v > 1) throw PatchError(at(where, "value"), "a point's value lies in -1 .. 1");

    int32_t shape = SHAPE_LINEAR;
    if (const Json* curve = member(point, "curve")) {
        const std::string curveWhere = at(where, "curve");
        if (curve->is_string()) {
            const auto parsed = parseEnvelopeCurveName(curve->get<std::string>());
            if (!parsed) {
                std::vector<std::string_view> names;
                for (const ControlName& n : envelopeCurveNames())
                    names.push_back(n.name);
                throw PatchError(curveWhere, "unknown curve " +
                                                 quotedName(curve->get<std::string>()) +
                                                 suggestion(curve->get<std::string>(), names));
            }
            shape = *parsed;
        } else {
            // A numeric curve is limited to 0..255 so it fits the shape byte without spilling into
            // the other flag bits.
            shape = static_cast<int32_t>(asInteger(*curve, curveWhere, 0, 255));
        }
    }
    // For example, a shape s with value_offset 3 and time_offset 2 packs to s | 3 << 24 | 2 << 28.
    uint32_t flags = static_cast<uint32_t>(shape) |
                     static_cast<uint32_t>(selector(point, "value_offset", where, VALUE_SELECTORS))
                         << VALUE_SELECTOR_SHIFT |
                     static_cast<uint32_t>(selector(point, "time_offset", where, TIME_SELECTORS))
                         << TIME_SELECTOR_SHIFT;
    if (const Json* other = member(point, "flags")) {
        const uint32_t bits = asWord(*other, at(where, "flags"));
        // Rejects any bit outside 8..23, since those positions are owned by the shape and the
        // selectors.
        if (bits & ~OTHER_POINT_BITS) {
            throw PatchError(at(where, "flags"), "only bits 8..23 are free for other flags");
        }
        flags |= bits;
    }

    // Each absolute time is rounded before differences are taken, so rounding errors do not add
    // up. At 1 step per ms, times 0.4, 0.8 and 1.2 round to 0, 1 and 1 and store 0, 1, 0; rounding
    // each 0.4 gap would instead give 0 every time.
    const int64_t absolute = std::llround(ms * scales.time);
    const int64_t stored = differences ? absolute - absoluteTime : absolute;
    absoluteTime = absolute;
    return {fitStored(static_cast<double>(stored), at(where, "time")),
            fitStored(std::round(v * scales.value), at(where, "value")),
            static_cast<int32_t>(flags)};
}

// The reverse of readPoint: it rebuilds the absolute time from the running sum, scales the time
// and value back, and unpacks the flags.
Json pointJson(const StoredEnvelopePoint& point, const Scales& scales, bool differences,
               int64_t& absoluteTime) {
    absoluteTime = differences ? absoluteTime + point.time : point.time;
    const double ms = absoluteTime / scales.time;
    const double value = point.value / scales.value;
    const uint32_t valueSelector =
        (static_cast<uint32_t>(point.flags) >> VALUE_SELECTOR_SHIFT) & 0xF;
    const uint32_t timeSelector = static_cast<uint32_t>(point.flags) >> TIME_SELECTOR_SHIFT;
    // Any point the plain keys could not reproduce, or that readPoint would reject, is written
    // raw. Examples are a negative time after summing differences, a value beyond ±1, or a
    // selector above the count readPoint accepts.
    if (ms < 0 || value < -1 || value > 1 || valueSelector > VALUE_SELECTORS ||
        timeSelector > TIME_SELECTORS) {
        return {{"raw", Json::array({point.time, point.value, point.flags})}};
    }
    Json json = {{"time", numberJson(ms)}, {"value", numberJson(value)}};
    const uint32_t flags = static_cast<uint32_t>(point.flags);
    const int32_t shape = static_cast<int32_t>(flags & SHAPE_MASK);
    if (shape != SHAPE_LINEAR) {
        const std::string name = envelopeCurveName(shape);
        // A shape is written by name only when that name parses back, and otherwise as its number,
        // so reading returns the same shape.
        json["curve"] = parseEnvelopeCurveName(name) ? Json(name) : Json(shape);
    }
    if (valueSelector != 0) json["value_offset"] = valueSelector;
    if (timeSelector != 0) json["time_offset"] = timeSelector;
    if (const uint32_t other = flags & OTHER_POINT_BITS) json["flags"] = other;
    return json;
}

}  // namespace

// Order matters: parameters and routes first, then the record is built and set on the unit, and
// only after that does applyStoredRecord see the object.
void applyEnvelope(const Json& object, const std::string& where, Unit& unit,
                   std::span<const std::string_view> keys) {
    asObject(object, where);
    applyParameters(object, where, unit, keys);
    applyRoutes(object, where, unit);

    // A shared empty object lets a missing "stored" read as all defaults through the same flag()
    // calls.
    static const Json none = Json::object();
    const Json* storedObject = member(object, "stored");
    const Json& stored =
        storedObject != nullptr ? asObject(*storedObject, at(where, "stored")) : none;
    const std::string storedWhere = at(where, "stored");
    EnvelopeRecord record;
    // These defaults (no differences, both thousandths bits on) must match envelopeJson, which
    // writes only the settings that differ from them.
    record.differenceCoded = flag(stored, "differences", storedWhere, false);
    record.modeWord = (flag(stored, "times_in_thousandths", storedWhere, true)
                           ? EnvelopeRecord::TIMES_IN_THOUSANDTHS
                           : 0) |
                      (flag(stored, "values_in_thousandths", storedWhere, true)
                           ? EnvelopeRecord::VALUES_IN_THOUSANDTHS
                           : 0);
    for (const ModeFlag& mode : MODE_FLAGS) {
        if (flag(object, mode.key, where, false)) record.modeWord |= mode.bit;
    }
    if (const Json* other = member(stored, "other_mode_bits")) {
        const uint32_t bits = asWord(*other, at(storedWhere, "other_mode_bits"));
        if (bits & FLAG_BITS) {
            throw PatchError(at(storedWhere, "other_mode_bits"),
                             "bits 0..2, 4 and 5 are set by the envelope's own keys");
        }
        record.modeWord |= bits;
    }

    const Json* points = member(object, "points");
    if (points == nullptr) throw PatchError(where, "the envelope has no \"points\"");
    const std::string pointsWhere = at(where, "points");
    asArray(*points, pointsWhere);
    // The sustain word needs only the point count, so it is computed before any point is read.
    record.sustainWord = sustainWord(object, where, stored, storedWhere, points->size());
    const Scales scales = scalesOf(record.modeWord);
    // Difference coding starts from time 0, matching envelopeJson's running sum.
    int64_t absoluteTime = 0;
    for (size_t i = 0; i < points->size(); ++i) {
        record.points.push_back(readPoint((*points)[i], at(pointsWhere, i), scales,
                                          record.differenceCoded, absoluteTime));
    }
    asEnvelope(unit).setRecord(std::move(record));
    applyStoredRecord(object, where, unit, ENVELOPE_STORED_KEYS);
}

void applyDefaultEnvelope(Unit& unit) {
    // The sustain at point 1 holds full level while the key is down. Release runs from 5 ms to 205
    // ms, which is 200 ms.
    const Json standard = {
        {"points", Json::array({{{"time", 0}, {"value", 0}},
                                {{"time", 5}, {"value", 1}, {"curve", "approach"}},
                                {{"time", 205}, {"value", 0}}})},
        {"sustain", 1}};
    // The empty `where` and the default key list apply, as for any patch object.
    applyEnvelope(standard, "", unit);
}

Json envelopeJson(const Unit& unit) {
    const EnvelopeRecord& record = static_cast<const EnvelopeUnit&>(unit).record();
    Json object;
    Json points = Json::array();
    const Scales scales = scalesOf(record.modeWord);
    int64_t absoluteTime = 0;
    for (const StoredEnvelopePoint& point : record.points) {
        points.push_back(pointJson(point, scales, record.differenceCoded, absoluteTime));
    }
    object["points"] = points;
    // The low half is the sustain index and the high half the loop start, read as signed.
    const uint32_t sustain = record.sustainWord & 0xFFFF;
    const int16_t loopStart = static_cast<int16_t>(record.sustainWord >> 16);
    const size_t count = record.points.size();
    // Both halves must name real points (or none, or 0) to be written as "sustain"/"loop_start";
    // otherwise the whole word goes to stored.sustain_word. For example, 0x0002FFFF with 3 points
    // is named: no sustain, loop_start 2.
    const bool named =
        (sustain == EnvelopeRecord::NO_SUSTAIN || sustain < count) &&
        (loopStart == 0 || (loopStart > 0 && static_cast<size_t>(loopStart) < count));
    if (named && sustain != EnvelopeRecord::NO_SUSTAIN) object["sustain"] = sustain;
    if (named && loopStart != 0) object["loop_start"] = loopStart;
    for (const ModeFlag& mode : MODE_FLAGS) {
        if (record.modeWord & mode.bit) object[std::string(mode.key)] = true;
    }
    writeParameters(unit, false, object);
    writeRoutes(unit, object);

    // Holds only departures from applyEnvelope's defaults, and is left out entirely when empty.
    Json stored = Json::object();
    if (record.differenceCoded) stored["differences"] = true;
    if (!(record.modeWord & EnvelopeRecord::TIMES_IN_THOUSANDTHS)) {
        stored["times_in_thousandths"] = false;
    }
    if (!(record.modeWord & EnvelopeRecord::VALUES_IN_THOUSANDTHS)) {
        stored["values_in_thousandths"] = false;
    }
    if (const uint32_t other = record.modeWord & ~FLAG_BITS) stored["other_mode_bits"] = other;
    if (!named) stored["sustain_word"] = record.sustainWord;
    if (!stored.empty()) object["stored"] = stored;
    writeStoredRecord(unit, object);
    return object;
}

}  // namespace lantern
