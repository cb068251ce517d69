#include "authoring/patch_layout.h"

#include <vector>

#include "authoring/parameter_catalogue.h"
#include "engine/unit.h"
#include "mixer/root_mixer.h"
#include "song/unit_types.h"

namespace lantern {

namespace {

using Visit = std::function<void(Json& unit, const std::string& where)>;

void visitUnit(Json& object, const std::string& where, const Visit& visit);

void visitUnreferenced(Json& owner, const std::string& where, const Visit& visit) {
    if (!owner.is_object() || !owner.contains("stored") || !owner["stored"].is_object()) return;
    Json& stored = owner["stored"];
    if (!stored.contains("unreferenced") || !stored["unreferenced"].is_array()) return;
    Json& list = stored["unreferenced"];
    for (size_t i = 0; i < list.size(); ++i) {
        visitUnit(list[i], where + ".stored.unreferenced[" + std::to_string(i) + "]", visit);
    }
}

void visitList(Json& owner, std::string_view key, const std::string& where, const Visit& visit) {
    if (!owner.is_object() || !owner.contains(key) || !owner[std::string(key)].is_array()) return;
    Json& list = owner[std::string(key)];
    for (size_t i = 0; i < list.size(); ++i) {
        visitUnit(list[i], where + "." + std::string(key) + "[" + std::to_string(i) + "]", visit);
    }
}

bool knownById(const Json& object) {
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string()) return false;
    const UnitTypeInfo* info = findUnitType(type->get<std::string>());
    const UnitTypeRow* row = info != nullptr ? standardUnitTypes().find(info->typeId) : nullptr;
    return row != nullptr && (row->category & CATEGORY_POSITIONAL) == 0;
}

void visitUnit(Json& object, const std::string& where, const Visit& visit) {
    if (!object.is_object()) return;
    if (knownById(object)) visit(object, where);
    if (object.contains("programs") && object["programs"].is_array()) {
        Json& programs = object["programs"];
        for (size_t i = 0; i < programs.size(); ++i) {
            if (programs[i].is_object() && programs[i].contains("instrument")) {
                visitUnit(programs[i]["instrument"],
                          where + ".programs[" + std::to_string(i) + "].instrument", visit);
            }
        }
    }
    if (object.contains("envelopes") && object["envelopes"].is_array()) {
        Json& envelopes = object["envelopes"];
        for (size_t i = 0; i < envelopes.size(); ++i) {
            visitUnreferenced(envelopes[i], where + ".envelopes[" + std::to_string(i) + "]", visit);
        }
    }
    visitUnreferenced(object, where, visit);
}

}  // namespace

void forEachIdentifiedUnit(Json& patch, const Visit& visit) {
    if (!patch.is_object()) return;
    if (patch.contains("mixer")) {
        visitList(patch["mixer"], "effects", "mixer", visit);
        visitUnreferenced(patch["mixer"], "mixer", visit);
    }
    for (std::string_view section : {"channels", "buses"}) {
        if (!patch.contains(section) || !patch[std::string(section)].is_array()) continue;
        Json& entries = patch[std::string(section)];
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string where = std::string(section) + "[" + std::to_string(i) + "]";
            Json& entry = entries[i];
            if (entry.is_object() && entry.contains("instrument")) {
                visitUnit(entry["instrument"], where + ".instrument", visit);
            }
            visitList(entry, "effects", where, visit);
            visitUnreferenced(entry, where, visit);
        }
    }
}

std::span<const int> mixerParamsOfEntries() {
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
    const std::string name =
        type != nullptr ? std::string(type->name) : "type_" + std::to_string(unit.typeId);
    return name + ":" + std::to_string(unit.identity() & 0xFFFFFF);
}

}  // namespace lantern
