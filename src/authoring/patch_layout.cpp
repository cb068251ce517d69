/*
 * Describes where in a patch the units known by id sit, so that build and dump walk the same
 * places in the same order. One set of templates walks either a mutable or a const Json, and the
 * two forEachIdentifiedUnit overloads pick one of them. The walk goes through the mixer's effects
 * and unreferenced children, then each channel and bus in turn (instrument, effects, unreferenced
 * children), building paths such as "channels[0].instrument.programs[1].instrument". Values of the
 * wrong shape are skipped silently rather than reported. It also provides the list of mixer
 * parameters that belong to channel and bus entries, and the "<type>:<n>" names used in
 * record_order lists.
 */
#include "authoring/patch_layout.h"

#include <vector>

#include "authoring/parameter_catalogue.h"
#include "engine/unit.h"
#include "mixer/root_mixer.h"
#include "song/unit_types.h"

namespace lantern {

namespace {

template <class J>
using Visit = std::function<void(J& unit, const std::string& where)>;

// The object's member `key` when it is a list, else null.
template <class J>
J* listMember(J& object, std::string_view key) {
    // Non-objects give null instead of throwing, so the walk can pass over malformed parts of a
    // patch.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

// The same for an object.
template <class J>
J* objectMember(J& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

template <class J>
void visitUnit(J& object, const std::string& where, const Visit<J>& visit);

template <class J>
void visitList(J& owner, std::string_view key, const std::string& where, const Visit<J>& visit) {
    J* list = listMember(owner, key);
    if (list == nullptr) return;
    for (size_t i = 0; i < list->size(); ++i) {
        visitUnit((*list)[i], where + "." + std::string(key) + "[" + std::to_string(i) + "]",
                  visit);
    }
}

template <class J>
void visitUnreferenced(J& owner, const std::string& where, const Visit<J>& visit) {
    // Only units listed under stored.unreferenced are visited; other keys of "stored" are never
    // walked.
    if (J* stored = objectMember(owner, "stored"))
        visitList(*stored, "unreferenced", where + ".stored", visit);
}

// True only when "type" is text naming a registered unit type whose table row is not in the
// positional category. A missing or unknown type gives false.
bool knownById(const Json& object) {
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string()) return false;
    const UnitTypeInfo* info = findUnitType(type->get<std::string>());
    const UnitTypeRow* row = info != nullptr ? standardUnitTypes().find(info->typeId) : nullptr;
    return row != nullptr && (row->category & CATEGORY_POSITIONAL) == 0;
}

template <class J>
void visitUnit(J& object, const std::string& where, const Visit<J>& visit) {
    // A unit is visited before its nested instruments and children, matching the order in which
    // build creates them. Descent continues even when the object itself is not known by id.
    if (!object.is_object()) return;
    if (knownById(object)) visit(object, where);
    if (J* programs = listMember(object, "programs")) {
        for (size_t i = 0; i < programs->size(); ++i) {
            auto& program = (*programs)[i];
            // A program entry without an "instrument" key is skipped; program[...] is only reached
            // once contains has confirmed the key, so a mutable walk never adds a null member.
            if (program.is_object() && program.contains("instrument")) {
                visitUnit(program["instrument"],
                          where + ".programs[" + std::to_string(i) + "].instrument", visit);
            }
        }
    }
    if (J* envelopes = listMember(object, "envelopes")) {
        for (size_t i = 0; i < envelopes->size(); ++i) {
            // Envelopes are placed by position and are not visited themselves, but units among
            // their unreferenced children can be.
            visitUnreferenced((*envelopes)[i], where + ".envelopes[" + std::to_string(i) + "]",
                              visit);
        }
    }
    visitUnreferenced(object, where, visit);
}

template <class J>
void visitIdentifiedUnits(J& patch, const Visit<J>& visit) {
    if (!patch.is_object()) return;
    if (J* mixer = objectMember(patch, "mixer")) {
        // The mixer's effects come before its own unreferenced children, and the mixer comes
        // before every channel and bus.
        visitList(*mixer, "effects", "mixer", visit);
        visitUnreferenced(*mixer, "mixer", visit);
    }
    // All channels are walked before any bus; within each entry the order is instrument, effects,
    // then unreferenced children.
    for (std::string_view section : {"channels", "buses"}) {
        J* entries = listMember(patch, section);
        if (entries == nullptr) continue;
        for (size_t i = 0; i < entries->size(); ++i) {
            const std::string where = std::string(section) + "[" + std::to_string(i) + "]";
            J& entry = (*entries)[i];
            if (J* instrument = objectMember(entry, "instrument"))
                visitUnit(*instrument, where + ".instrument", visit);
            visitList(entry, "effects", where, visit);
            visitUnreferenced(entry, where, visit);
        }
    }
}

}  // namespace

void forEachIdentifiedUnit(Json& patch, const Visit<Json>& visit) {
    visitIdentifiedUnits(patch, visit);
}

void forEachIdentifiedUnit(const Json& patch, const Visit<const Json>& visit) {
    visitIdentifiedUnits(patch, visit);
}

std::span<const int> mixerParamsOfEntries() {
    // Built once, on first use, as a function-local static. It holds 2 * BUSES consecutive indices
    // starting at PARAM_BUS_RETURN_LEVEL, followed by one mask index per channel, so with B buses
    // and C channels there are 2B + C entries.
    static const std::vector<int> indices = [] {
        std::vector<int> list;
        for (int i = 0; i < 2 * RootMixer::BUSES; ++i)
            list.push_back(RootMixer::PARAM_BUS_RETURN_LEVEL + i);
        for (int i = 0; i < RootMixer::CHANNELS; ++i)
            list.push_back(RootMixer::PARAM_CHANNEL_MASK + i);
        return list;
    }();
    return indices;
}

std::string recordName(const Unit& unit) {
    const UnitTypeInfo* type = findUnitType(unit.typeId);
    // An unregistered type id falls back to "type_<id>", so every unit still gets a name.
    const std::string name =
        type != nullptr ? std::string(type->name) : "type_" + std::to_string(unit.typeId);
    // Only the low 24 bits are kept: an identity of 0x01000005 gives "<type>:5".
    return name + ":" + std::to_string(unit.identity() & 0xFFFFFF);
}

}  // namespace lantern
