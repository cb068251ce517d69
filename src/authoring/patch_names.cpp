/*
 * Converts between control indices and the names a patch uses for them, and between envelope curve
 * shapes and their names. Lookups check the unit type's own table first, then the common controls,
 * then the route generators. Indices without a name in any of these are written with the prefixes
 * controller:, global: or control: followed by a number. A type's table can reuse an index that
 * also has a common name, and for that type the common name is refused on parsing. allControlNames
 * lists the same names that parseControlIndexName accepts by name, in the same order of
 * precedence.
 */
#include "authoring/patch_names.h"

#include <charconv>

#include "engine/control_block.h"
#include "engine/engine_context.h"
#include "engine/unit_type_table.h"

namespace lantern {

namespace {

// Indices 0..34 are channel-wide controls and 163..169 are per-voice values. The per-type tables
// reuse indices from 163 upwards with their own meanings.
constexpr ControlName COMMON[] = {
    {0, "zero", "constant 0"},
    {1, "one", "constant 1"},
    {2, "pitch_bend", "pitch wheel, -1 .. 1"},
    {3, "mod_wheel", "controller 1"},
    {4, "sustain", "controller 64; 0 after all-notes-off"},
    {5, "volume", "controller 7"},
    {6, "expression", "controller 11"},
    {7, "key_pressure", "polyphonic key pressure (per voice in instruments)"},
    {8, "channel_pressure", "channel pressure"},
    {9, "brightness", "controller 74"},
    {10, "timbre", "controller 71"},
    {11, "attack_time", "controller 73"},
    {12, "release_time", "controller 72"},
    {13, "slider_1", "controller 41"},
    {14, "slider_2", "controller 42"},
    {15, "slider_3", "controller 43"},
    {16, "slider_4", "controller 44"},
    {17, "slider_5", "controller 45"},
    {18, "slider_6", "controller 46"},
    {19, "slider_7", "controller 47"},
    {20, "slider_8", "controller 48"},
    {21, "foot_pedal", "controller 4"},
    {22, "breath", "controller 2"},
    {23, "portamento_time", "controller 5"},
    {24, "note", "note number of the last note-on / 127"},
    {25, "release_note", "note number of the last note-off / 127"},
    {26, "velocity", "velocity of the last note-on / 127"},
    {27, "release_velocity", "velocity of the last note-off / 127"},
    {28, "random_at_note_on", "random 0..1 drawn at the last note-on"},
    {29, "random_at_note_off", "random 0..1 drawn at the last note-off"},
    {30, "gate", "1 while any note is held"},
    {31, "alternator", "0, 1, 0, 1 ... from note-on to note-on"},
    {32, "mod_wheel_toggle", "flips each time the mod wheel crosses the middle upwards"},
    {33, "sustain_count_bit_0", "bit 0 of the count of sustain-pedal presses"},
    {34, "sustain_count_bit_1", "bit 1 of the count of sustain-pedal presses"},
    {163, "voice_note", "the voice's note number / 127"},
    {164, "voice_pitch_ratio", "2^((note - 57) / 12) of the voice"},
    {165, "voice_velocity", "the voice's velocity / 127"},
    {166, "voice_glide_note", "the voice's gliding note number / 127"},
    {167, "voice_random_at_start", "random value drawn when the voice started"},
    {168, "voice_random_at_release", "random value drawn when the voice was released"},
    {169, "voice_gate", "1 while the voice's key is down"},
};

constexpr ControlName ENVELOPE_VALUES[] = {
    {163, "voice_note", "the playing voice's note number / 127"},
    {164, "voice_key_frequency", "2^((note - 127) / 12) of the playing voice"},
    {165, "voice_velocity", "the playing voice's velocity / 127"},
};
constexpr ControlName PATCH_BUS_VALUES[] = {
    {170, "envelope_1", "the voice's envelope 1"},
    {171, "envelope_2", "the voice's envelope 2"},
    {172, "envelope_3", "the voice's envelope 3"},
    {173, "envelope_4", "the voice's envelope 4"},
};
constexpr ControlName SUBTRACTIVE_VALUES[] = {
    {170, "envelope_1", "the voice's envelope 1"},
    {171, "envelope_2", "the voice's envelope 2"},
    {172, "voice_pitch", "the voice's pitch in semitones / 127"},
};
constexpr ControlName WAVETABLE_VALUES[] = {
    {170, "envelope_1", "the voice's envelope 1"},
    {171, "envelope_2", "the voice's envelope 2"},
    {172, "envelope_3", "the voice's envelope 3"},
    {173, "envelope_4", "the voice's envelope 4"},
    {174, "lfo_1", "LFO 1"},
    {175, "lfo_2", "LFO 2"},
    {176, "voice_pitch", "the voice's pitch in semitones / 127"},
};

// Route stages that produce or transform a value rather than read one; their indices are the
// ROUTE_ constants.
constexpr ControlName GENERATORS[] = {
    {ROUTE_STEPPED_RANDOM, "stepped_random",
     "a new random value every max(1, (shape + 0.5) * 1000) + 1 evaluations"},
    {ROUTE_GLIDING_RANDOM, "gliding_random",
     "as stepped_random, gliding 90% of the way to each new value within its period"},
    {ROUTE_QUANTISE, "quantise", "the chain so far, quantised to |shape| * 100 + 1 steps per unit"},
    {ROUTE_POWER, "power", "the chain so far raised to the power 10 * shape"},
    {ROUTE_OSCILLATOR, "oscillator", "a sine of 10 * |shape| Hz (evaluated once per block)"},
    {ROUTE_PUBLISH, "publish",
     "writes the previous route's output to one of the global values 32..47"},
    {ROUTE_SMOOTHER, "smoother", "the chain so far, smoothed with coefficient |shape|"},
};

// Shapes 0..5 have names; other shapes are written as plain numbers by envelopeCurveName.
constexpr ControlName CURVES[] = {
    {0, "hold", "stays at the point's value"},
    {1, "linear", "straight line to the next point"},
    {2, "approach", "exponential: fast at first, slowing towards the next point"},
    {3, "rise", "exponential: slow at first, reaching the next point at its time"},
    {4, "ratio", "constant ratio from this point's value to the next one's size"},
    {5, "continue", "the previous segment's curve runs on (as do all values up to 255)"},
};

constexpr std::string_view CONTROLLER_PREFIX = "controller:";
constexpr std::string_view GLOBAL_PREFIX = "global:";
constexpr std::string_view CONTROL_PREFIX = "control:";

// The whole remainder after the prefix must be a decimal integer that fits in int32. from_chars
// accepts a leading '-' but not '+', so "control:-1" parses to -1 and is then rejected by the
// callers' range checks.
std::optional<int32_t> parseNumberAfter(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    int32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

// A linear search that returns the first match; the tables are short and are searched in the order
// of precedence chosen by the callers.
const ControlName* findByIndex(std::span<const ControlName> names, int32_t index) {
    for (const ControlName& n : names) {
        if (n.index == index) return &n;
    }
    return nullptr;
}

const ControlName* findByName(std::span<const ControlName> names, std::string_view name) {
    for (const ControlName& n : names) {
        if (n.name == name) return &n;
    }
    return nullptr;
}

}  // namespace

std::span<const ControlName> commonControlNames() {
    return COMMON;
}

std::span<const ControlName> typeControlNames(int32_t typeId) {
    switch (typeId) {
        case TYPE_ENVELOPE:
            return ENVELOPE_VALUES;
        case TYPE_PATCH_BUS:
            return PATCH_BUS_VALUES;
        case TYPE_SUBTRACTIVE:
            return SUBTRACTIVE_VALUES;
        case TYPE_WAVETABLE:
            return WAVETABLE_VALUES;
        default:
            // Any other type gets an empty table, so it uses only the common names.
            return {};
    }
}

std::span<const ControlName> generatorNames() {
    return GENERATORS;
}

std::string controlIndexName(int32_t index, int32_t typeId) {
    // The type's own names take precedence: an envelope's value 164 is not a pitch ratio.
    if (const ControlName* n = findByIndex(typeControlNames(typeId), index)) {
        return std::string(n->name);
    }
    if (const ControlName* n = findByIndex(COMMON, index)) return std::string(n->name);
    if (const ControlName* n = findByIndex(GENERATORS, index)) return std::string(n->name);
    // The ranges are checked after every named table, so a name always wins over the numeric form.
    // For example, CONTROL_CONTROLLER_BASE + 7 becomes "controller:7" unless a table names that
    // index.
    if (index >= CONTROL_CONTROLLER_BASE && index < CONTROL_CONTROLLER_BASE + 128) {
        return std::string(CONTROLLER_PREFIX) + std::to_string(index - CONTROL_CONTROLLER_BASE);
    }
    if (index >= GLOBAL_CONTROL_BASE &&
        index < GLOBAL_CONTROL_BASE + EngineContext::GLOBAL_VALUES) {
        return std::string(GLOBAL_PREFIX) + std::to_string(index - GLOBAL_CONTROL_BASE);
    }
    // Anything else becomes "control:N", which parseControlIndexName accepts for any N >= 0, so
    // every index has a written form.
    return std::string(CONTROL_PREFIX) + std::to_string(index);
}

std::optional<int32_t> parseControlIndexName(std::string_view name, int32_t typeId) {
    if (const ControlName* n = findByName(typeControlNames(typeId), name)) return n->index;
    if (const ControlName* n = findByName(COMMON, name)) {
        // A name the type gives to another index (e.g. an envelope's voice_key_frequency
        // replaces voice_pitch_ratio) is not valid for it.
        if (findByIndex(typeControlNames(typeId), n->index) == nullptr) return n->index;
        return std::nullopt;
    }
    if (const ControlName* n = findByName(GENERATORS, name)) return n->index;
    // The number after controller: must be in 0..127; "controller:128" fails here and matches no
    // later prefix either, so the result is nullopt.
    if (auto c = parseNumberAfter(name, CONTROLLER_PREFIX); c && *c >= 0 && *c < 128) {
        return CONTROL_CONTROLLER_BASE + *c;
    }
    if (auto k = parseNumberAfter(name, GLOBAL_PREFIX);
        k && *k >= 0 && *k < EngineContext::GLOBAL_VALUES) {
        return GLOBAL_CONTROL_BASE + *k;
    }
    // "control:N" accepts a non-negative index even when that index also has a name.
    if (auto i = parseNumberAfter(name, CONTROL_PREFIX); i && *i >= 0) return *i;
    return std::nullopt;
}

std::span<const ControlName> envelopeCurveNames() {
    return CURVES;
}

std::string envelopeCurveName(int32_t shape) {
    if (const ControlName* n = findByIndex(CURVES, shape)) return std::string(n->name);
    // Unnamed shapes round-trip only as numbers; parseEnvelopeCurveName accepts names only, so "7"
    // gives nullopt there.
    return std::to_string(shape);
}

std::optional<int32_t> parseEnvelopeCurveName(std::string_view name) {
    if (const ControlName* n = findByName(CURVES, name)) return n->index;
    return std::nullopt;
}

std::vector<std::string_view> allControlNames(int32_t typeId) {
    std::vector<std::string_view> names;
    // Type names come first, then common names the type does not override, then generators. This
    // matches the order in which parseControlIndexName resolves names, and leaves out the common
    // names it would refuse.
    for (const ControlName& n : typeControlNames(typeId))
        names.push_back(n.name);
    for (const ControlName& n : COMMON) {
        if (findByIndex(typeControlNames(typeId), n.index) == nullptr) names.push_back(n.name);
    }
    for (const ControlName& n : GENERATORS)
        names.push_back(n.name);
    return names;
}

}  // namespace lantern
