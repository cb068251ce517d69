#pragma once

// The shape of a patch: the keys of its objects and the order in which build creates units.
// Build and dump share it, so that a dumped patch builds the same tree.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "authoring/patch_json.h"

namespace lantern {

class Unit;

namespace patch_keys {

inline constexpr std::string_view TOP[] = {
    "title", "artist",   "score", "tempo", "seconds_per_tick",
    "mixer", "channels", "buses", "stored"};
inline constexpr std::string_view TOP_STORED[] = {"tree_word"};
inline constexpr std::string_view MIXER[] = {"id", "effects", "routes", "stored"};
inline constexpr std::string_view CHANNEL[] = {"index",   "midi_channels", "instrument",
                                               "effects", "routes",        "stored"};
inline constexpr std::string_view BUS[] = {"index",   "return", "return_pan",
                                           "effects", "routes", "stored"};
inline constexpr std::string_view UNIT[] = {"type", "id", "envelopes", "routes", "stored"};
inline constexpr std::string_view PROGRAM_SELECT[] = {"type",   "id",     "envelopes",
                                                      "routes", "stored", "programs"};
inline constexpr std::string_view PROGRAM_ENTRY[] = {"program", "name", "keys", "instrument"};
inline constexpr std::string_view ENVELOPE[] = {
    "points",         "sustain", "loop_start", "loop", "release_to_sustain",
    "ignore_release", "routes",  "stored"};
// An envelope record found among a unit's unreferenced children names its type.
inline constexpr std::string_view ENVELOPE_CHILD[] = {
    "type",           "points", "sustain", "loop_start", "loop", "release_to_sustain",
    "ignore_release", "routes", "stored"};
inline constexpr std::string_view CONTAINER_STORED[] = {"record_order", "extra", "unreferenced"};
inline constexpr std::string_view SLOT_STORED[] = {"record_order", "extra", "unreferenced",
                                                   "recorded"};
}  // namespace patch_keys

// Visits the objects of the units that build creates and that are known by an id rather than
// by their position (instruments, effects, and unreferenced children of such types), in the
// order build creates them. `where` is the object's path.
void forEachIdentifiedUnit(Json& patch,
                           const std::function<void(Json& unit, const std::string& where)>& visit);
void forEachIdentifiedUnit(
    const Json& patch,
    const std::function<void(const Json& unit, const std::string& where)>& visit);

// The root mixer's parameters that channel and bus entries set (channel masks, bus returns and
// their pans), and what to tell someone who sets them in the mixer.
std::span<const int> mixerParamsOfEntries();
inline constexpr std::string_view MIXER_PARAMS_OF_ENTRIES_HINT =
    "channel masks and bus returns are set in the \"channels\" and \"buses\" entries "
    "(midi_channels, return, return_pan)";

// A unit's name among its siblings in a "record_order" list: "<type>:<n>", n being the low 24
// bits of its identity (its position for channels, buses and envelopes, else its id).
std::string recordName(const Unit& unit);

}  // namespace lantern
