/*
 * Turns a JSON patch into a unit tree. A TreeBuilder creates the root mixer and applies its
 * settings. It then builds each channel and bus entry, and finally the mixer's master effects.
 * Instance ids are given out before any unit is created, so that stored record-order names can be
 * matched to patch entries by id. For every container, buildChildren gathers the instrument,
 * effect and unreferenced children and creates them in their stored order. It then marks the
 * recorded children, fills the slots, and feeds stored extra words back through the unit's own
 * reader. Every problem is thrown as a PatchError that carries the JSON location.
 */
#include "authoring/patch_builder.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "authoring/envelope_patch.h"
#include "authoring/parameter_catalogue.h"
#include "authoring/patch_layout.h"
#include "authoring/unit_settings.h"
#include "engine/byte_stream.h"
#include "engine/engine_context.h"
#include "engine/song_format_error.h"
#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "instruments/program_select_instrument.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"
#include "song/unit_types.h"

namespace lantern {

namespace {

using namespace patch_keys;

// Explicit ids may run from 0 up to 0xFFFFFF.
constexpr int32_t MAX_INSTANCE_ID = 0xFFFFFF;
constexpr int SLOTS = EffectSlots::SLOTS;

// Rejects the first key not in `keys`, adding a nearest-name hint. The listed keys are allowed,
// not required.
void checkKeys(const Json& object, const std::string& where, std::span<const std::string_view> keys,
               const char* what) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) {
            throw PatchError(where, "unknown " + std::string(what) + " " + quotedName(it.key()) +
                                        suggestion(it.key(), keys));
        }
    }
}

// Looks inside the object's "stored" member. A missing or non-object "stored" gives nullptr here
// rather than an error; build checks the top-level one's type itself.
const Json* storedMember(const Json& object, std::string_view key) {
    const Json* stored = member(object, "stored");
    return stored != nullptr && stored->is_object() ? member(*stored, key) : nullptr;
}

// The id of every created unit that is known by one: its own, or for those without an "id" the
// next free one, in creation order.
std::map<const Json*, int32_t> instanceIds(const Json& patch) {
    // Keyed by the address of the JSON node, so the map is only meaningful while `patch` stays
    // alive and unchanged.
    std::map<const Json*, int32_t> ids;
    std::set<int32_t> used;
    // The first pass collects the explicit ids, so the second pass never hands one of them out.
    forEachIdentifiedUnit(patch, [&](const Json& unit, const std::string& where) {
        if (const Json* id = member(unit, "id")) {
            ids[&unit] = static_cast<int32_t>(asInteger(*id, at(where, "id"), 0, MAX_INSTANCE_ID));
            used.insert(ids[&unit]);
        }
    });
    // Second pass: with explicit ids 1 and 3 and three units without one, the three get 2, 4 and
    // 5.
    int32_t next = 1;
    forEachIdentifiedUnit(patch, [&](const Json& unit, const std::string&) {
        if (ids.count(&unit) != 0) return;
        while (used.count(next) != 0)
            ++next;
        ids[&unit] = next++;
    });
    return ids;
}

class TreeBuilder {
  public:
    // The unit-type table is held by reference for the builder's whole life.
    explicit TreeBuilder(EngineContext& context) : context_(context), types_(standardUnitTypes()) {}

    UnitTree build(const Json& patch) {
        // The top level must be an object; "" is the location errors give for the root.
        asObject(patch, "");
        checkKeys(patch, "", TOP, "patch key");
        // Must come before any unit is built, because buildUnit and specNamed read instanceIds_.
        instanceIds_ = instanceIds(patch);

        UnitTree tree;
        // The root mixer has no parent; from here the tree owns it.
        tree.root.reset(create(TYPE_ROOT_MIXER, nullptr, "mixer"));
        auto& root = static_cast<RootMixer&>(*tree.root);
        if (const Json* stored = member(patch, "stored")) {
            checkKeys(asObject(*stored, "stored"), "stored", TOP_STORED, "stored detail");
            if (const Json* word = member(*stored, "tree_word")) {
                tree.treeWord = asWord(*word, "stored.tree_word");
            }
        }
        // A patch without "mixer" is handled as an empty mixer object, so the same path runs with
        // no keys set and the master chain is still processed.
        static const Json noMixer = Json::object();
        const Json* mixerObject = member(patch, "mixer");
        const Json& mixer = mixerObject != nullptr ? *mixerObject : noMixer;
        buildMixerSettings(mixer, root);
        // Filled by the channel and bus builders; entries that isRecorded turns away add nothing.
        // It later serves as the root's default record order.
        std::vector<Unit*> recordedSlots;
        buildEntries(patch, "channels", RootMixer::CHANNELS, recordedSlots,
                     [&](const Json& e, const std::string& w, int i) {
                         return buildChannel(e, w, root, i);
                     });
        buildEntries(
            patch, "buses", RootMixer::BUSES, recordedSlots,
            [&](const Json& e, const std::string& w, int i) { return buildBus(e, w, root, i); });
        // Built last, so the mixer's record-order check sees the channels and buses already built.
        // The root has no instrument slot, only the master effect chain.
        buildChildren(mixer, "mixer", root, recordedSlots, {nullptr, {}, [&](int slot, Unit* unit) {
                                                                root.setMasterEffect(slot, unit);
                                                            }});
        return tree;
    }

  private:
    using EntryBuilder = std::function<Unit*(const Json&, const std::string&, int)>;

    // The slots a container fills from its children.
    struct Slots {
        const Json* instrument = nullptr;           // a channel's instrument object
        std::function<void(Unit*)> setInstrument;   // and where it goes
        std::function<void(int, Unit*)> setEffect;  // null: no effect chain
    };

    // A child the patch describes, before it is created.
    struct ChildSpec {
        const Json* object;
        std::string where;
        int32_t category;  // what its slot needs; 0 for an unreferenced child
        // Filled by createChildren; null until then.
        Unit* unit = nullptr;
    };

    // Finds the type's factory. A type that is in the catalogue but missing from this program's
    // table, or that has no factory, is reported at `where`.
    Unit* create(int32_t typeId, Unit* parent, const std::string& where) {
        const UnitTypeRow* row = types_.find(typeId);
        if (row == nullptr || row->factory == nullptr) {
            throw PatchError(where, "unit type " + std::string(findUnitType(typeId)->name) +
                                        " is not built into this program");
        }
        return row->factory(context_, parent);
    }

    void buildMixerSettings(const Json& mixer, RootMixer& root) {
        // Also checks the empty default, which always passes.
        asObject(mixer, "mixer");

        if (const Json* id = member(mixer, "id")) {
            root.instanceId = static_cast<int32_t>(asInteger(*id, "mixer.id", 0, MAX_INSTANCE_ID));
        }
        // On every container built here, parameters come first, then routes, then the stored
        // record.
        applyParameters(mixer, "mixer", root, MIXER,
                        {mixerParamsOfEntries(), MIXER_PARAMS_OF_ENTRIES_HINT});
        applyRoutes(mixer, "mixer", root);
        applyStoredRecord(mixer, "mixer", root, CONTAINER_STORED);
    }

    void buildEntries(const Json& patch, const char* section, int count,
                      std::vector<Unit*>& recorded, const EntryBuilder& buildEntry) {
        const Json* entries = member(patch, section);
        if (entries == nullptr) return;
        // Entries may come in any order. "index" places an entry, and without it the entry's
        // position in the array is its index.
        asArray(*entries, section);
        std::set<int64_t> indices;
        for (size_t i = 0; i < entries->size(); ++i) {
            const std::string where = at(section, i);
            const Json& entry = asObject((*entries)[i], where);
            const Json* index = member(entry, "index");
            // asInteger keeps an explicit index within 0..count-1. A position in the array has no
            // such limit.
            const int64_t n = index != nullptr ? asInteger(*index, at(where, "index"), 0, count - 1)
                                               : static_cast<int64_t>(i);
            // Reachable only without "index": with count 8, the ninth entry without one gets n =
            // 8.
            if (n >= count) throw PatchError(where, "there are only " + std::to_string(count));
            // Each slot may be listed once. An entry with index 2 followed by a third entry
            // without an index both claim slot 2.
            if (!indices.insert(n).second) {
                throw PatchError(
                    where, std::string(section == std::string("buses") ? "bus" : "channel") + " " +
                               std::to_string(n) + " is listed twice");
            }
            // Null means the entry only set the mixer's side of a slot the song does not record.
            if (Unit* unit = buildEntry(entry, where, static_cast<int>(n)))
                recorded.push_back(unit);
        }
    }

    // False for an entry that only sets the mixer's side of a slot the song does not record.
    static bool isRecorded(const Json& entry, const std::string& where,
                           std::span<const std::string_view> mixerKeys) {
        // A missing "stored.recorded", or one that is true, means the entry is recorded.
        const Json* recorded = storedMember(entry, "recorded");
        if (recorded == nullptr || asBool(*recorded, at(where, "stored.recorded"))) return true;
        // An unrecorded entry may hold only index, stored and the mixer's own keys, since nothing
        // else of it is built.
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const bool allowed =
                it.key() == "index" || it.key() == "stored" ||
                std::find(mixerKeys.begin(), mixerKeys.end(), it.key()) != mixerKeys.end();
            if (!allowed) {
                throw PatchError(where,
                                 "an entry that the song does not record sets only its "
                                 "index and the mixer's settings, not " +
                                     quotedName(it.key()));
            }
        }
        return false;
    }

    Unit* buildChannel(const Json& entry, const std::string& where, RootMixer& root, int index) {
        // Set before the isRecorded check, so the mask applies even to an unrecorded channel. The
        // parameter is PARAM_CHANNEL_MASK offset by the channel number.
        if (const Json* channels = member(entry, "midi_channels")) {
            root.params.loadValue(RootMixer::PARAM_CHANNEL_MASK + index,
                                  channelMask(*channels, at(where, "midi_channels")));
        }
        static constexpr std::string_view MIXER_KEYS[] = {"midi_channels"};
        if (!isRecorded(entry, where, MIXER_KEYS)) return nullptr;

        // The channel already exists inside the root; the patch supplies only its settings and
        // children.
        ChannelUnit& channel = root.channel(index);
        applyParameters(entry, where, channel, CHANNEL);
        applyRoutes(entry, where, channel);
        // Starts empty: a channel's default record order is just the children the patch creates.
        std::vector<Unit*> record;
        buildChildren(
            entry, where, channel, record,
            {member(entry, "instrument"), [&](Unit* unit) { channel.setInstrument(unit); },
             [&](int slot, Unit* unit) { channel.setEffect(slot, unit); }});
        applyStoredRecord(entry, where, channel, SLOT_STORED);
        return &channel;
    }

    Unit* buildBus(const Json& entry, const std::string& where, RootMixer& root, int index) {
        static constexpr std::string_view MIXER_KEYS[] = {"return", "return_pan"};
        const UnitTypeInfo& mixerType = catalogueOf(root);
        // Return level and pan are per-bus parameter blocks, indexed by bus number. Each value is
        // converted through the mixer's catalogue entry before it is loaded.
        const int mixerParams[] = {RootMixer::PARAM_BUS_RETURN_LEVEL + index,
                                   RootMixer::PARAM_BUS_RETURN_PAN + index};
        for (int k = 0; k < 2; ++k) {
            if (const Json* value = member(entry, MIXER_KEYS[k])) {
                root.params.loadValue(mixerParams[k],
                                      storedParameterValue(mixerType.params[mixerParams[k]], *value,
                                                           at(where, MIXER_KEYS[k])));
            }
        }
        // As for channels, the return settings above apply even when the bus itself is not
        // recorded.
        if (!isRecorded(entry, where, MIXER_KEYS)) return nullptr;

        EffectBus& bus = root.bus(index);
        applyParameters(entry, where, bus, BUS);
        applyRoutes(entry, where, bus);
        std::vector<Unit*> record;
        buildChildren(entry, where, bus, record,
                      {nullptr, {}, [&](int slot, Unit* unit) { bus.setEffect(slot, unit); }});
        applyStoredRecord(entry, where, bus, SLOT_STORED);
        return &bus;
    }

    // A unit's children that the patch creates (instrument, effects, unreferenced children),
    // then its record order, its slots and, when the patch keeps them, the stored words of its
    // reference lists. `record` holds the recorded children made by constructors.
    void buildChildren(const Json& owner, const std::string& where, Unit& unit,
                       std::vector<Unit*>& record, const Slots& slots) {
        // Specs keep this order: instrument, then effects, then unreferenced children. Slot
        // filling below relies on it through firstEffect.
        std::vector<ChildSpec> specs;
        if (slots.instrument != nullptr) {
            specs.push_back({slots.instrument, at(where, "instrument"), CATEGORY_INSTRUMENT});
        }
        const size_t firstEffect = specs.size();
        std::vector<int> effectSlots;
        if (const Json* effects = member(owner, "effects")) {
            const std::string effectsWhere = at(where, "effects");
            asArray(*effects, effectsWhere);
            if (!slots.setEffect) throw PatchError(effectsWhere, "this unit has no effect chain");
            if (effects->size() > static_cast<size_t>(SLOTS)) {
                throw PatchError(effectsWhere,
                                 "a chain has room for " + std::to_string(SLOTS) + " effects");
            }
            for (size_t i = 0; i < effects->size(); ++i) {
                // A null in the array leaves that slot empty, and effectSlots keeps the array
                // index. So [null, {...}] puts the effect in slot 1.
                if ((*effects)[i].is_null()) continue;
                specs.push_back({&(*effects)[i], at(effectsWhere, i), CATEGORY_EFFECT});
                effectSlots.push_back(static_cast<int>(i));
            }
        }
        // Children that no slot references. Category 0 accepts any type.
        if (const Json* list = storedMember(owner, "unreferenced")) {
            const std::string listWhere = at(where, "stored.unreferenced");
            asArray(*list, listWhere);
            for (size_t i = 0; i < list->size(); ++i)
                specs.push_back({&(*list)[i], at(listWhere, i), 0});
        }
        // Creation order may differ from the order of the specs, but each spec gets its unit
        // either way.
        createChildren(owner, unit, specs);
        // Appended after any children that constructors made, so those come first in the default
        // record order.
        for (const ChildSpec& spec : specs)
            record.push_back(spec.unit);
        applyRecordOrder(owner, where, unit, record);
        // The slot setters may throw invalid_argument, which is reported as two children sharing
        // one identity.
        try {
            if (slots.instrument != nullptr) slots.setInstrument(specs.front().unit);
            for (size_t i = 0; i < effectSlots.size(); ++i)
                slots.setEffect(effectSlots[i], specs[firstEffect + i].unit);
        } catch (const std::invalid_argument& e) {
            throw PatchError(where, std::string("two children share one identity: ") + e.what());
        }
        // Runs last, with the slots filled and all children in place, so the unit reads its extra
        // words against its finished state.
        applyExtraWords(owner, where, unit);
    }

    // Creates the children in the order of their stored records when the patch gives it, so
    // that their places among their siblings, and with them the identities of positional
    // units, come out as stored.
    void createChildren(const Json& owner, Unit& parent, std::vector<ChildSpec>& specs) {
        std::vector<ChildSpec*> sequence;
        // The number of children that exist before any spec is created. A positional record name
        // numbered below it refers to one of these and is skipped.
        const int madeByConstructor = parent.childCount();
        const Json* order = storedMember(owner, "record_order");
        if (order != nullptr && order->is_array()) {
            for (const Json& name : *order) {
                // Non-string items are skipped here; applyRecordOrder rejects them later.
                if (!name.is_string()) continue;
                ChildSpec* spec =
                    specNamed(name.get<std::string>(), specs, sequence, madeByConstructor);
                if (spec != nullptr) sequence.push_back(spec);
            }
        }
        // Specs the stored order did not name follow in their own order.
        for (ChildSpec& spec : specs) {
            if (std::find(sequence.begin(), sequence.end(), &spec) == sequence.end())
                sequence.push_back(&spec);
        }
        for (ChildSpec* spec : sequence)
            spec->unit = buildUnit(*spec->object, spec->where, parent, spec->category);
    }

    // The child entry a record-order name ("type:n") stands for: by id for units known by id, the
    // next one of its type for positional units (their position is their place in creation).
    ChildSpec* specNamed(const std::string& name, std::vector<ChildSpec>& specs,
                         const std::vector<ChildSpec*>& taken, int madeByConstructor) {
        // The name is split at its last colon. Without a colon, or with an unknown type name,
        // nothing matches.
        const size_t colon = name.rfind(':');
        const UnitTypeInfo* type =
            colon == std::string::npos ? nullptr : findUnitType(name.substr(0, colon));
        if (type == nullptr) return nullptr;
        // strtoll reads the leading digits; with no digits, n is 0.
        const int64_t n = std::strtoll(name.c_str() + colon + 1, nullptr, 10);
        const bool positional = (types_.find(type->typeId)->category & CATEGORY_POSITIONAL) != 0;
        if (positional && n < madeByConstructor) return nullptr;
        for (ChildSpec& spec : specs) {
            const Json* specType = member(*spec.object, "type");
            const auto id = instanceIds_.find(spec.object);
            const bool sameType = specType != nullptr && *specType == type->name;
            // A positional name takes the first untaken spec of its type, since its number is its
            // place in creation. Others need the id from instanceIds_ to equal n.
            const bool sameUnit = positional || (id != instanceIds_.end() && id->second == n);
            if (sameType && sameUnit &&
                std::find(taken.begin(), taken.end(), &spec) == taken.end()) {
                return &spec;
            }
        }
        return nullptr;
    }

    Unit* buildUnit(const Json& object, const std::string& where, Unit& parent,
                    int32_t requiredCategory) {
        asObject(object, where);
        const Json* typeName = member(object, "type");
        if (typeName == nullptr) throw PatchError(where, "the unit has no \"type\"");
        const std::string& name = asString(*typeName, at(where, "type"));
        const UnitTypeInfo* type = findUnitType(name);
        if (type == nullptr) {
            std::vector<std::string_view> names;
            for (const UnitTypeInfo& t : unitTypeCatalogue())
                names.push_back(t.name);
            throw PatchError(at(where, "type"),
                             "unknown unit type " + quotedName(name) + suggestion(name, names));
        }
        const UnitTypeRow* row = types_.find(type->typeId);
        // requiredCategory 0 accepts any category.
        if (requiredCategory != 0 && row->category != requiredCategory) {
            throw PatchError(at(where, "type"),
                             name + (requiredCategory == CATEGORY_INSTRUMENT
                                         ? " is not an instrument (patch_bus, subtractive, "
                                           "wavetable or program_select)"
                                         : " is not an effect"));
        }
        Unit* unit = create(type->typeId, &parent, where);
        const Json* id = member(object, "id");
        // Units without POSITIONAL_ID take the id that instanceIds_ gave out. Positional units
        // must not name one.
        if ((unit->flags & POSITIONAL_ID) == 0) {
            const auto assigned = instanceIds_.find(&object);
            if (assigned == instanceIds_.end()) throw PatchError(where, "the unit has no \"id\"");
            unit->instanceId = assigned->second;
        } else if (id != nullptr) {
            throw PatchError(at(where, "id"), name + " units are known by their position");
        }
        if (unit->typeId == TYPE_ENVELOPE) {
            // An envelope record found where no instrument created one.
            applyEnvelope(object, where, *unit, ENVELOPE_CHILD);
            std::vector<Unit*> record;
            buildChildren(object, where, *unit, record, {});
            return unit;
        }
        const bool programSelect = unit->typeId == TYPE_PROGRAM_SELECT;
        // A program_select accepts its own set of keys; every other unit accepts the common set.
        applyParameters(object, where, *unit,
                        programSelect ? std::span<const std::string_view>(PROGRAM_SELECT)
                                      : std::span<const std::string_view>(UNIT));
        applyRoutes(object, where, *unit);

        // The default record order starts with the constructor-made envelopes that are recorded,
        // then the program instruments, then any created children.
        std::vector<Unit*> record = buildEnvelopes(object, where, *unit);
        if (programSelect) {
            buildPrograms(object, where, static_cast<ProgramSelectInstrument&>(*unit), record);
        }
        buildChildren(object, where, *unit, record, {});
        applyStoredRecord(object, where, *unit, CONTAINER_STORED);
        return unit;
    }

    // The instruments of a program_select unit, each with the program and keys it plays.
    void buildPrograms(const Json& object, const std::string& where, ProgramSelectInstrument& unit,
                       std::vector<Unit*>& record) {
        const Json* list = member(object, "programs");
        if (list == nullptr) return;
        const std::string listWhere = at(where, "programs");
        asArray(*list, listWhere);
        if (list->size() > static_cast<size_t>(ProgramSelectInstrument::MAX_ENTRIES)) {
            throw PatchError(listWhere, "at most " +
                                            std::to_string(ProgramSelectInstrument::MAX_ENTRIES) +
                                            " programs fit in one program_select");
        }
        for (size_t i = 0; i < list->size(); ++i) {
            const std::string entryWhere = at(listWhere, i);
            const Json& entry = asObject((*list)[i], entryWhere);
            checkKeys(entry, entryWhere, PROGRAM_ENTRY, "program entry key");
            const Json* program = member(entry, "program");
            const Json* instrument = member(entry, "instrument");
            if (program == nullptr || instrument == nullptr) {
                throw PatchError(entryWhere,
                                 "a program entry needs \"program\" and \"instrument\"");
            }
            if (const Json* name = member(entry, "name")) asString(*name, at(entryWhere, "name"));
            // Without "keys", an entry covers every key.
            int64_t low = 0, high = ProgramSelectInstrument::KEYS - 1;
            if (const Json* keys = member(entry, "keys")) {
                const std::string keysWhere = at(entryWhere, "keys");
                if (!keys->is_array() || keys->size() != 2) {
                    throw PatchError(keysWhere, "keys are a pair [lowest, highest]");
                }
                // For [36, 40], high must be at least low, so a reversed pair is rejected.
                low = asInteger((*keys)[0], at(keysWhere, 0), 0, high);
                high = asInteger((*keys)[1], at(keysWhere, 1), low, high);
            }
            const std::string instrumentWhere = at(entryWhere, "instrument");
            const Json* type = instrument->is_object() ? member(*instrument, "type") : nullptr;
            // buildUnit accepts program_select as an instrument, so nesting one inside another is
            // refused here.
            if (type != nullptr && *type == "program_select") {
                throw PatchError(instrumentWhere, "a program_select cannot hold another one");
            }
            Unit* child = buildUnit(*instrument, instrumentWhere, unit, CATEGORY_INSTRUMENT);
            record.push_back(child);
            // The program number must lie in 0..127.
            unit.addEntry(static_cast<int>(asInteger(*program, at(entryWhere, "program"), 0, 127)),
                          static_cast<int>(low), static_cast<int>(high), child);
        }
    }

    // An instrument's envelope definitions, created by its constructor: the patch's entries in
    // order (null: not recorded), the default envelope for those it does not list.
    std::vector<Unit*> buildEnvelopes(const Json& object, const std::string& where, Unit& unit) {
        std::vector<Unit*> envelopes;
        // The instrument's constructor has already created its envelopes; they are found by type
        // among its children.
        for (Unit* c = unit.firstChild(); c != nullptr; c = c->nextChild()) {
            if (c->typeId == TYPE_ENVELOPE) envelopes.push_back(c);
        }
        const Json* list = member(object, "envelopes");
        const std::string listWhere = at(where, "envelopes");
        if (list != nullptr && asArray(*list, listWhere).size() > envelopes.size()) {
            throw PatchError(listWhere, std::string(catalogueOf(unit).name) + " has " +
                                            std::to_string(envelopes.size()) + " envelopes");
        }
        std::vector<Unit*> recorded;
        for (size_t i = 0; i < envelopes.size(); ++i) {
            // Envelopes past the end of the list, or every envelope when there is no list, get the
            // default and count as recorded.
            if (list == nullptr || i >= list->size()) {
                applyDefaultEnvelope(*envelopes[i]);
            } else if ((*list)[i].is_null()) {
                continue;
            } else {
                const std::string envelopeWhere = at(listWhere, i);
                applyEnvelope((*list)[i], envelopeWhere, *envelopes[i]);
                std::vector<Unit*> children;
                buildChildren((*list)[i], envelopeWhere, *envelopes[i], children, {});
            }
            recorded.push_back(envelopes[i]);
        }
        return recorded;
    }

    // Marks the children recorded in the patch's order, or in the given default order.
    void applyRecordOrder(const Json& owner, const std::string& where, Unit& parent,
                          const std::vector<Unit*>& defaultOrder) {
        const Json* order = storedMember(owner, "record_order");
        if (order == nullptr) {
            // Without a stored order, every default child is marked, in the given order.
            for (Unit* unit : defaultOrder)
                unit->markRecorded();
            return;
        }
        const std::string orderWhere = at(where, "stored.record_order");
        asArray(*order, orderWhere);
        std::vector<Unit*> listed;
        for (size_t i = 0; i < order->size(); ++i) {
            const std::string& name = asString((*order)[i], at(orderWhere, i));
            Unit* found = nullptr;
            // If several children share a record name, the last one wins.
            for (Unit* c = parent.firstChild(); c != nullptr; c = c->nextChild()) {
                if (recordName(*c) == name) found = c;
            }
            // A name that matches no child, or a child already listed, is rejected.
            if (found == nullptr ||
                std::find(listed.begin(), listed.end(), found) != listed.end()) {
                throw PatchError(at(orderWhere, i),
                                 quotedName(name) + " names no child of its own");
            }
            listed.push_back(found);
        }
        // Compared as sorted sets of pointers: the listed order may differ, but the members must
        // be the same.
        std::vector<Unit*> expected = defaultOrder;
        std::vector<Unit*> sortedListed = listed;
        std::sort(expected.begin(), expected.end());
        std::sort(sortedListed.begin(), sortedListed.end());
        if (expected != sortedListed) {
            throw PatchError(orderWhere,
                             "the record order must name exactly the children the "
                             "song records");
        }
        for (Unit* unit : listed)
            unit->markRecorded();
    }

    // A container's extra data as stored words, read by the unit itself: reference lists that
    // the slots alone do not describe (the short list form, references that name no child).
    void applyExtraWords(const Json& owner, const std::string& where, Unit& unit) {
        const Json* words = storedMember(owner, "extra");
        if (words == nullptr) return;
        const std::string wordsWhere = at(where, "stored.extra");
        asArray(*words, wordsWhere);
        UnitWriter bytes;
        bytes.writeU32(0);  // the word a reader in reading mode skips
        for (size_t i = 0; i < words->size(); ++i)
            bytes.writeU32(asWord((*words)[i], at(wordsWhere, i)));
        // The words are serialised and read back through the unit's own readExtra. So patch words
        // are checked as a song's would be, and format errors come back as PatchErrors.
        MemoryStream stream(STREAM_READ_MODE, bytes.bytes().data(),
                            static_cast<int32_t>(bytes.bytes().size()));
        UnitReader reader(stream, types_);
        try {
            unit.readExtra(reader);
        } catch (const SongFormatError& e) {
            throw PatchError(wordsWhere, e.problem());
        }
        // Every word must be read; leftovers mean the list is longer than the unit stores.
        if (reader.offset() != static_cast<int64_t>(bytes.bytes().size())) {
            throw PatchError(wordsWhere, "holds more words than " +
                                             std::string(catalogueOf(unit).name) + " stores");
        }
    }

    static int32_t channelMask(const Json& value, const std::string& where) {
        // A non-array is taken as the raw mask. An array lists MIDI channels 0..15, so [0, 9]
        // gives 0x201.
        if (!value.is_array()) return asInt32(value, where);
        uint32_t mask = 0;
        for (size_t i = 0; i < value.size(); ++i) {
            mask |= 1u << asInteger(value[i], at(where, i), 0, 15);
        }
        return static_cast<int32_t>(mask);
    }

    EngineContext& context_;
    const UnitTypeTable& types_;
    std::map<const Json*, int32_t> instanceIds_;
};

}  // namespace

// A fresh builder for each call, so the ids of one patch never carry over into another.
UnitTree buildUnitTree(const Json& patch, EngineContext& context) {
    return TreeBuilder(context).build(patch);
}

}  // namespace lantern
