/*
 * Turns a loaded unit tree into a JSON patch and proves that the patch rebuilds the same bytes.
 * PatchWriter walks the root mixer, then its recorded channels and buses, their instruments,
 * effect chains and envelopes, and any children nothing else describes. For each unit it writes,
 * it records a JSON pointer in pointers_. A shared `order` list keeps a unit from being described
 * twice and feeds the record-order check. unitTreePatch builds a tree from the result and compares
 * its chunk with the original. On a first mismatch it copies the differing extra-data words into
 * the patch through those pointers and tries once more.
 */
#include "authoring/patch_writer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "authoring/envelope_patch.h"
#include "authoring/parameter_catalogue.h"
#include "authoring/patch_builder.h"
#include "authoring/patch_layout.h"
#include "authoring/unit_settings.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_writer.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"
#include "song/unit_types.h"

namespace lantern {

namespace {

using UnitList = std::vector<const Unit*>;

// How many children a unit of this type has from its constructor (the root's channels and
// buses, an instrument's envelopes); they come first in its ring of children. A fresh unit of
// the type tells, made here each time: writers on several threads share nothing.
int constructorChildCount(int32_t typeId) {
    // The context and the fresh unit exist only for this call; only the child count outlives it,
    // and the factory is given no parent.
    EngineContext context;
    const UnitTypeRow* row = standardUnitTypes().find(typeId);
    const std::unique_ptr<Unit> fresh(row->factory(context, nullptr));
    return fresh->childCount();
}

// Takes the first `count` children of the ring, stopping early if the ring is shorter. These are
// the children the patch describes through their own keys (channels, buses, envelopes), so the
// unreferenced scan skips them.
UnitList constructorChildren(const Unit& unit) {
    UnitList list;
    const int count = constructorChildCount(unit.typeId);
    for (const Unit* c = unit.firstChild(); c != nullptr && static_cast<int>(list.size()) < count;
         c = c->nextChild()) {
        list.push_back(c);
    }
    return list;
}

bool contains(const UnitList& list, const Unit* unit) {
    return std::find(list.begin(), list.end(), unit) != list.end();
}

// The root has no parent and so is never recorded; any other unit is recorded only if its parent's
// recordedChildren list holds it.
bool isRecorded(const Unit& unit) {
    if (unit.parent() == nullptr) return false;
    const auto& records = unit.parent()->recordedChildren();
    return std::find(records.begin(), records.end(), &unit) != records.end();
}

// Builds JSON Pointer strings such as "/channels" + "instrument" giving "/channels/instrument".
// keepDifferingExtras later resolves these in the patch, so each must name the exact place the
// object was stored.
std::string pointerTo(const std::string& parent, std::string_view key) {
    return parent + "/" + std::string(key);
}

// For example, pointerTo("/buses", 2) gives "/buses/2", the array position the entry is about to
// take.
std::string pointerTo(const std::string& parent, size_t index) {
    return parent + "/" + std::to_string(index);
}

// Creates "stored" on first use, so that "unreferenced", "record_order" and later "extra" can all
// add to the same sub-object.
Json& storedOf(Json& object) {
    if (!object.contains("stored")) object["stored"] = Json::object();
    return object["stored"];
}

// Reads the unit's extra data back as little-endian 32-bit words: bytes 01 02 00 00 give 0x201.
// The top byte is widened before the shift by 24, and a trailing group of fewer than four bytes is
// dropped.
std::vector<uint32_t> extraWords(const Unit& unit) {
    UnitWriter writer;
    unit.writeExtra(writer);
    const auto& bytes = writer.bytes();
    std::vector<uint32_t> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        words.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                        static_cast<uint32_t>(bytes[i + 3]) << 24);
    }
    return words;
}

// One writer serves one tree; pointers_ grows as units are written and is read afterwards by
// keepDifferingExtras.
class PatchWriter {
  public:
    Json write(const Unit& root, uint32_t treeWord) {
        if (root.typeId != TYPE_ROOT_MIXER) {
            throw PatchError("", "the song's unit tree does not start with a mixer");
        }
        const auto& mixer = static_cast<const RootMixer&>(root);
        Json patch = Json::object();
        Json channels = Json::array();
        Json buses = Json::array();
        UnitList order;
        // Entries are written first, so `order` already holds every recorded channel and bus when
        // the master chain and the unreferenced scan look for units still to describe.
        writeEntries(mixer, channels, buses, order);

        Json mixerObject = Json::object();
        if (mixer.instanceId != 0) mixerObject["id"] = mixer.instanceId;
        writeParameters(mixer, false, mixerObject, {mixerParamsOfEntries(), ""});
        // Only indices below PARAM_CHANNEL_MASK can land here, as "param:N" with the raw stored
        // value. Mask values are never written here; writeMask writes a mask outside 0..0xFFFF as
        // a plain number instead.
        writeMixerSideOutOfRange(mixer, mixerObject);
        writeRoutes(mixer, mixerObject);
        writeChain(mixer, mixer.masterEffects().units(), "/mixer", mixerObject, order);
        writeStoredRecord(mixer, mixerObject);
        pointers_[&mixer] = "/mixer";

        if (!mixerObject.empty()) patch["mixer"] = mixerObject;
        if (!channels.empty()) patch["channels"] = channels;
        if (!buses.empty()) patch["buses"] = buses;
        // A zero tree word is left out; any other value goes under "stored".
        if (treeWord != 0) patch["stored"] = {{"tree_word", treeWord}};
        // Runs on the finished patch, because whether ids can be dropped depends on every id in
        // walk order.
        omitSequentialIds(patch);
        return patch;
    }

    const std::map<const Unit*, std::string>& pointers() const { return pointers_; }

  private:
    // Channel masks and bus returns that their entries cannot carry (out of range) stay with
    // the mixer, by index.
    static void writeMixerSideOutOfRange(const RootMixer& root, Json& object) {
        const UnitTypeInfo& type = catalogueOf(root);
        for (int index : mixerParamsOfEntries()) {
            const int32_t stored = root.params.storedValue(index);
            if (index < RootMixer::PARAM_CHANNEL_MASK && !inRange(type.params[index], stored)) {
                object["param:" + std::to_string(index)] = stored;
            }
        }
    }

    // Channels and buses: the recorded ones in record order, then those whose mixer settings
    // differ from the defaults although the song does not record them.
    void writeEntries(const RootMixer& root, Json& channels, Json& buses, UnitList& order) {
        const UnitTypeInfo& rootType = catalogueOf(root);
        for (const Unit* c : root.recordedChildren()) {
            for (int i = 0; i < RootMixer::CHANNELS; ++i) {
                if (c == &root.channel(i)) {
                    channels.push_back(
                        channelEntry(root, i, pointerTo("/channels", channels.size())));
                    order.push_back(c);
                }
            }
        }
        for (const Unit* c : root.recordedChildren()) {
            for (int i = 0; i < RootMixer::BUSES; ++i) {
                if (c == &root.bus(i)) {
                    buses.push_back(busEntry(root, i, pointerTo("/buses", buses.size())));
                    order.push_back(c);
                }
            }
        }
        // An unrecorded channel appears only when its mask differs from the catalogue default; it
        // is marked "recorded": false.
        for (int i = 0; i < RootMixer::CHANNELS; ++i) {
            const int index = RootMixer::PARAM_CHANNEL_MASK + i;
            if (isRecorded(root.channel(i)) ||
                root.params.storedValue(index) == defaultStored(rootType.params[index])) {
                continue;
            }
            Json entry = {{"index", i}};
            writeMask(root, i, entry);
            entry["stored"] = {{"recorded", false}};
            channels.push_back(entry);
        }
        for (int i = 0; i < RootMixer::BUSES; ++i) {
            Json entry = {{"index", i}};
            writeBusReturns(root, i, entry);
            // The entry is built first and kept only if writeBusReturns added more than "index"
            // (size 1 means nothing to say).
            if (isRecorded(root.bus(i)) || entry.size() == 1) continue;
            entry["stored"] = {{"recorded", false}};
            buses.push_back(entry);
        }
    }

    // A mask equal to 1 << i is skipped: strip i listening to MIDI channel i only. Otherwise
    // 0x0005 becomes [0, 2]; a negative value or one above 0xFFFF is written as the raw number.
    static void writeMask(const RootMixer& root, int i, Json& entry) {
        const int32_t mask = root.params.storedValue(RootMixer::PARAM_CHANNEL_MASK + i);
        if (mask == 1 << i) return;
        if (mask < 0 || mask > 0xFFFF) {
            entry["midi_channels"] = mask;
            return;
        }
        Json list = Json::array();
        for (int c = 0; c < 16; ++c) {
            if (mask >> c & 1) list.push_back(c);
        }
        entry["midi_channels"] = list;
    }

    static void writeBusReturns(const RootMixer& root, int i, Json& entry) {
        const UnitTypeInfo& type = catalogueOf(root);
        const std::pair<const char*, int> keys[] = {
            {"return", RootMixer::PARAM_BUS_RETURN_LEVEL + i},
            {"return_pan", RootMixer::PARAM_BUS_RETURN_PAN + i}};
        // A return value is written only when it is both non-default and in range for its
        // catalogue parameter, converted by parameterValueJson.
        for (auto [key, index] : keys) {
            const int32_t stored = root.params.storedValue(index);
            if (stored != defaultStored(type.params[index]) &&
                inRange(type.params[index], stored)) {
                entry[key] = parameterValueJson(type.params[index], stored);
            }
        }
    }

    Json channelEntry(const RootMixer& root, int i, const std::string& pointer) {
        const ChannelUnit& channel = root.channel(i);
        Json entry = {{"index", i}};
        writeMask(root, i, entry);
        writeParameters(channel, false, entry);
        writeRoutes(channel, entry);
        UnitList order;
        // The instrument goes into `order` before writeChain, so an effect slot that also holds it
        // is written as null.
        if (const Unit* instrument = channel.instrument()) {
            entry["instrument"] = unitObject(*instrument, pointerTo(pointer, "instrument"));
            order.push_back(instrument);
        }
        writeChain(channel, channel.effects().units(), pointer, entry, order);
        writeStoredRecord(channel, entry);
        pointers_[&channel] = pointer;
        return entry;
    }

    Json busEntry(const RootMixer& root, int i, const std::string& pointer) {
        const EffectBus& bus = root.bus(i);
        Json entry = {{"index", i}};
        writeBusReturns(root, i, entry);
        writeParameters(bus, false, entry);
        writeRoutes(bus, entry);
        UnitList order;
        writeChain(bus, bus.effects().units(), pointer, entry, order);
        writeStoredRecord(bus, entry);
        pointers_[&bus] = pointer;
        return entry;
    }

    // The effect slots, then the children no slot holds, then the record order when it is not
    // the one build gives.
    void writeChain(const Unit& container, ProcessingUnit* const* slots, const std::string& pointer,
                    Json& object, UnitList& order) {
        // An empty slot, or one holding a unit already written, gives null, and trailing nulls are
        // cut. Slots [A, empty, B, empty...] set used to 3 and give [A, null, B]. A unit in two
        // slots is written once, at the first.
        Json effects = Json::array();
        size_t used = 0;
        for (int s = 0; s < EffectSlots::SLOTS; ++s) {
            const Unit* effect = slots[s];
            if (effect == nullptr || contains(order, effect)) {
                effects.push_back(nullptr);
                continue;
            }
            effects.push_back(
                unitObject(*effect, pointerTo(pointer, "effects/" + std::to_string(s))));
            order.push_back(effect);
            used = static_cast<size_t>(s) + 1;
        }
        effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(used), effects.end());
        if (!effects.empty()) object["effects"] = effects;
        writeUnreferencedAndOrder(container, pointer, object, order);
    }

    void writeUnreferencedAndOrder(const Unit& unit, const std::string& pointer, Json& object,
                                   UnitList& order) {
        const UnitList fromConstructor = constructorChildren(unit);
        Json unreferenced = Json::array();
        for (const Unit* c : unit.recordedChildren()) {
            // Recorded children that are neither constructor children nor already in `order` go
            // under stored.unreferenced. After that, `order` lists every unit the patch places, in
            // the order build will create them.
            if (contains(fromConstructor, c) || contains(order, c)) continue;
            unreferenced.push_back(unitObject(
                *c,
                pointerTo(pointer, "stored/unreferenced/" + std::to_string(unreferenced.size()))));
            order.push_back(c);
        }
        if (!unreferenced.empty()) storedOf(object)["unreferenced"] = unreferenced;
        const UnitList recorded(unit.recordedChildren().begin(), unit.recordedChildren().end());
        // When build's order differs from the song's record, the record order is kept as names
        // from recordName.
        if (order != recorded) {
            Json names = Json::array();
            for (const Unit* c : recorded)
                names.push_back(recordName(*c));
            storedOf(object)["record_order"] = names;
        }
    }

    Json unitObject(const Unit& unit, const std::string& pointer) {
        Json object = {{"type", catalogueOf(unit).name}};
        // Units flagged POSITIONAL_ID get no "id"; every other unit writes its instanceId.
        if ((unit.flags & POSITIONAL_ID) == 0) object["id"] = unit.instanceId;
        if (unit.typeId == TYPE_ENVELOPE) {
            object.update(envelopeJson(unit));
        } else {
            writeParameters(unit, true, object);
            writeRoutes(unit, object);
        }
        UnitList order;
        const UnitList envelopes = constructorChildren(unit);
        if (!envelopes.empty()) {
            Json list = Json::array();
            for (const Unit* envelope : envelopes) {
                // An unrecorded envelope keeps its array slot as null, so list.size() still
                // matches the position used in envelopePointer.
                if (!isRecorded(*envelope)) {
                    list.push_back(nullptr);
                    continue;
                }
                const std::string envelopePointer =
                    pointerTo(pointer, "envelopes/" + std::to_string(list.size()));
                Json envelopeObject = envelopeJson(*envelope);
                UnitList envelopeOrder;
                writeUnreferencedAndOrder(*envelope, envelopePointer, envelopeObject,
                                          envelopeOrder);
                pointers_[envelope] = envelopePointer;
                list.push_back(envelopeObject);
                order.push_back(envelope);
            }
            object["envelopes"] = list;
        }
        writeUnreferencedAndOrder(unit, pointer, object, order);
        // Envelopes get no stored record here, whether they are written through this method or
        // through the envelope list above.
        if (unit.typeId != TYPE_ENVELOPE) writeStoredRecord(unit, object);
        pointers_[&unit] = pointer;
        return object;
    }

    // Ids that build would give anyway (1, 2, 3 ... in creation order) are left out.
    static void omitSequentialIds(Json& patch) {
        // All or nothing: ids are dropped only if the walk meets exactly 1, 2, 3 and so on. For
        // example, 1, 2, 4 keeps every id.
        int64_t expected = 1;
        bool sequential = true;
        forEachIdentifiedUnit(patch, [&](Json& unit, const std::string&) {
            sequential = sequential && unit["id"] == expected++;
        });
        if (!sequential) return;
        forEachIdentifiedUnit(patch, [](Json& unit, const std::string&) { unit.erase("id"); });
    }

    std::map<const Unit*, std::string> pointers_;
};

// Puts the stored words of every container whose extra data build would not write the same
// way by itself (the short reference-list form, references to no child) into the patch.
void keepDifferingExtras(const Unit& original, const Unit& rebuilt,
                         const std::map<const Unit*, std::string>& pointers, Json& patch) {
    // Children are paired by position in both trees, up to the shorter list. A differing unit that
    // was given no pointer makes the whole patch fail.
    const std::vector<uint32_t> words = extraWords(original);
    if (words != extraWords(rebuilt)) {
        const auto pointer = pointers.find(&original);
        if (pointer == pointers.end()) {
            throw PatchError("", "a unit's extra data has no place in the patch");
        }
        patch[Json::json_pointer(pointer->second)]["stored"]["extra"] = words;
    }
    const auto& a = original.recordedChildren();
    const auto& b = rebuilt.recordedChildren();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        keepDifferingExtras(*a[i], *b[i], pointers, patch);
    }
}

}  // namespace

Json unitTreePatch(const Unit& root, uint32_t treeWord) {
    PatchWriter writer;
    Json patch = writer.write(root, treeWord);
    const std::vector<uint8_t> original = writeUnitTreeChunk(root, treeWord);
    // Pass 0 builds the plain patch. If its chunk differs, the extra words are added and pass 1
    // builds again. A second mismatch, or any build error, means the tree has no patch form.
    for (int pass = 0; pass < 2; ++pass) {
        EngineContext context;
        UnitTree rebuilt;
        try {
            rebuilt = buildUnitTree(patch, context);
        } catch (const PatchError& e) {
            throw PatchError("", std::string("the song's unit tree holds details that a patch "
                                             "cannot reproduce (") +
                                     e.what() + ")");
        }
        if (writeUnitTreeChunk(*rebuilt.root, rebuilt.treeWord) == original) return patch;
        if (pass == 0) keepDifferingExtras(root, *rebuilt.root, writer.pointers(), patch);
    }
    throw PatchError("", "the song's unit tree holds details that a patch cannot reproduce");
}

}  // namespace lantern
