/*
 * Factory functions here turn a name, unit, range, default and description into ParamInfo records
 * for the per-type parameter tables, and the shared enumerations and texts are reused by several
 * of those tables. real() makes a Float with a chosen steps-per-unit scale. whole() and choice()
 * fix the scale at 1, and choice() also takes its range from its value list. unused() marks a
 * placeholder slot that spans the full int32 range. Each declared function hands out one type's
 * table as a span.
 */
#pragma once

// Building blocks of the per-type parameter tables; only the catalogue's own sources use them.

#include <span>

#include "authoring/parameter_catalogue.h"

namespace lantern::catalogue {

// A number in its natural unit; `scale` stored steps per unit (1000 for plain floats).
constexpr ParamInfo real(std::string_view name, std::string_view unit, double min, double max,
                         double defaultValue, std::string_view description, double scale = 1000.0) {
    // The scale is stored steps per unit: the default 1000 stores 0.25 as 250, and the tables pass
    // 0.1, 10, 5000 or 10000 where they need a different step.
    return {name, ParamKind::Float, unit, scale, min, max, defaultValue, {}, description};
}

constexpr ParamInfo whole(std::string_view name, std::string_view unit, double min, double max,
                          double defaultValue, std::string_view description) {
    return {name, ParamKind::Integer, unit, 1.0, min, max, defaultValue, {}, description};
}

constexpr ParamInfo choice(std::string_view name, std::span<const NamedValue> values,
                           double defaultValue, std::string_view description) {
    // values must not be empty, because front() is read before the loop. The bounds are the lowest
    // and highest values rather than the first and last, so VOICE_MODES yields 0..6.
    double low = values.front().value, high = values.front().value;
    for (const NamedValue& v : values) {
        low = v.value < low ? v.value : low;
        high = v.value > high ? v.value : high;
    }
    return {name, ParamKind::Enumeration, "", 1.0, low, high, defaultValue, values, description};
}

constexpr ParamInfo unused(std::string_view name) {
    // With the full int32 range and a default of 0, any stored value is in range.
    return {name, ParamKind::Unused,           "", 1.0, -2147483648.0, 2147483647.0, 0.0,
            {},   "not read by this unit type"};
}

// Shared enumerations.
inline constexpr NamedValue VOICE_MODES[] = {
    {0, "poly"},
    {1, "mono_retrigger"},
    {2, "mono_legato"},
    {3, "mono_legato_fingered"},
    {4, "mono_retrigger_fingered"},
    {5, "silent"},
    {6, "poly_no_retrigger"},
};
inline constexpr NamedValue STEAL_POLICIES[] = {
    {0, "newest"},
    {1, "oldest"},
    {2, "lowest"},
    {3, "highest"},
};
inline constexpr NamedValue FILTER_MODES[] = {
    {0, "gain_only"}, {1, "lowpass"}, {2, "highpass"}, {3, "bandpass"}, {4, "notch"},
};

constexpr std::string_view VOICE_MODE_TEXT =
    "how notes get voices: poly, mono_retrigger, mono_legato, mono_legato_fingered (glide only "
    "while another key is held), mono_retrigger_fingered, silent, poly_no_retrigger (a key struck "
    "again gets a new voice)";
constexpr std::string_view STEAL_POLICY_TEXT =
    "which voice a new note takes when all are busy (after finished and released ones)";

std::span<const ParamInfo> envelopeParameters();
std::span<const ParamInfo> rootMixerParameters();
std::span<const ParamInfo> channelParameters();
std::span<const ParamInfo> effectBusParameters();
std::span<const ParamInfo> patchBusParameters();
std::span<const ParamInfo> subtractiveParameters();
std::span<const ParamInfo> wavetableParameters();
std::span<const ParamInfo> programSelectParameters();
std::span<const ParamInfo> dynamicsParameters();
std::span<const ParamInfo> equalizerParameters();
std::span<const ParamInfo> distortionParameters();
std::span<const ParamInfo> delayParameters();
std::span<const ParamInfo> reverbParameters();
std::span<const ParamInfo> modulationParameters();

}  // namespace lantern::catalogue
