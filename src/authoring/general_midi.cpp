#include "authoring/general_midi.h"

#include <cstdlib>
#include <set>

#include "authoring/midi_file.h"

namespace lantern {

namespace {

constexpr int PROGRAMS_PER_FAMILY = 8;

// The set's channel entry with this index, with a program_select instrument.
const Json& setStrip(const Json& set, int index, const char* what) {
    const std::string where = "the set's channel " + std::to_string(index);
    if (const Json* channels = member(set, "channels");
        channels != nullptr && channels->is_array()) {
        for (const Json& entry : *channels) {
            const Json* i = entry.is_object() ? member(entry, "index") : nullptr;
            if (i == nullptr || !i->is_number_integer() || *i != index) continue;
            const Json* instrument = member(entry, "instrument");
            const Json* type = instrument != nullptr ? member(*instrument, "type") : nullptr;
            const Json* programs =
                instrument != nullptr ? member(*instrument, "programs") : nullptr;
            if (type == nullptr || *type != "program_select" || programs == nullptr ||
                !programs->is_array()) {
                throw PatchError(where,
                                 std::string("holds no program_select instrument with ") + what);
            }
            return entry;
        }
    }
    throw PatchError("", "the set has no channel " + std::to_string(index) + " (" + what + ")");
}

// What one MIDI channel plays: the programs in effect at its notes, the first of them.
struct ChannelPrograms {
    std::set<int> used;
    int first = -1;
};

ChannelPrograms programsOf(const ChannelScore& channel) {
    ChannelPrograms result;
    int current = 0;
    for (const SongEvent& event : channel.track().events) {
        const int status = event.status & 0xF0;
        if (status == 0xC0) current = event.data1;
        if (status == 0x90 && event.data2 > 0) {
            result.used.insert(current);
            if (result.first < 0) result.first = current;
        }
    }
    return result;
}

int entryProgram(const Json& entry) {
    const Json* program = member(entry, "program");
    return program != nullptr && program->is_number_integer() ? program->get<int>() : -1;
}

// The set's entries for `program` (several for a kit split over keys); a set without it lends
// the closest program of the same family (pianos, organs, ...), or its first program.
Json entriesFor(const Json& programs, int program) {
    int lender = programs.empty() ? program : entryProgram(programs.front());
    int distance = PROGRAMS_PER_FAMILY;
    for (const Json& entry : programs) {
        const int other = entryProgram(entry);
        if (other / PROGRAMS_PER_FAMILY == program / PROGRAMS_PER_FAMILY &&
            std::abs(other - program) < distance) {
            distance = std::abs(other - program);
            lender = other;
        }
    }
    Json found = Json::array();
    for (const Json& entry : programs) {
        if (entryProgram(entry) != lender) continue;
        found.push_back(entry);
        found.back()["program"] = program;
    }
    return found;
}

// A copy of the set's strip for one MIDI channel, holding only the programs it plays.
Json channelEntry(const Json& strip, int channel, const ChannelPrograms& programs) {
    Json entry = strip;
    entry["index"] = channel;
    entry.erase("midi_channels");
    Json& instrument = entry["instrument"];
    const Json all = instrument["programs"];
    Json kept = Json::array();
    for (int program : programs.used) {
        for (Json& e : entriesFor(all, program))
            kept.push_back(std::move(e));
    }
    instrument["programs"] = kept;
    instrument["program"] = programs.first;
    return entry;
}

constexpr int REVERB_SEND = 91;
// General MIDI's reverb send for a channel whose file sets none.
constexpr int DEFAULT_REVERB_SEND = 40;

bool isParameterSelect(int controller) {
    return controller >= 98 && controller <= 101;  // NRPN and RPN numbers
}

// The song delivers the events of one tick class by class: notes before program changes, and
// controllers by number, so data entry (6, 38) before the parameter number it is meant for
// (98..101). A file's order within a tick is kept by moving program changes one tick earlier
// and data entry one tick later, a millisecond or less.
void keepFileOrderWithinTicks(ChannelScore& channel) {
    std::set<int32_t> selectTicks;
    for (const EventGroup& group : channel.groups) {
        if (!isParameterSelect(group.eventClass - FIRST_CONTROLLER_CLASS)) continue;
        for (const SongEvent& event : group.events)
            selectTicks.insert(event.tick);
    }
    for (EventGroup& group : channel.groups) {
        const int controller = group.eventClass - FIRST_CONTROLLER_CLASS;
        for (SongEvent& event : group.events) {
            if (group.eventClass == 0xC && event.tick > 0) --event.tick;
            if ((controller == 6 || controller == 38) && selectTicks.count(event.tick) != 0) {
                ++event.tick;
            }
        }
    }
}

// A reverb send at the start for a channel that does not set its own there.
void addDefaultReverbSend(ChannelScore& channel) {
    std::vector<SongEvent> events = channel.track().events;
    for (const SongEvent& event : events) {
        if (event.tick > 0) break;
        if ((event.status & 0xF0) == 0xB0 && event.data1 == REVERB_SEND) return;
    }
    SongEvent send;
    send.status = static_cast<uint8_t>(0xB0 | channel.channel);
    send.data1 = REVERB_SEND;
    send.data2 = DEFAULT_REVERB_SEND;
    events.insert(events.begin(), send);
    channel = ChannelScore::fromEvents(channel.channel, events);
}

}  // namespace

Json generalMidiPatch(const Json& set, const EventChunk& score) {
    asObject(set, "");
    const Json& melodic = setStrip(set, 0, "the melodic programs");
    const Json& drums = setStrip(set, GENERAL_MIDI_DRUM_CHANNEL, "the drum kit");
    Json patch = Json::object();
    for (const char* key : {"mixer", "buses"}) {
        if (const Json* value = member(set, key)) patch[key] = *value;
    }
    Json channels = Json::array();
    for (const ChannelScore& channel : score.channels) {
        const ChannelPrograms programs = programsOf(channel);
        if (programs.used.empty()) continue;
        const bool drumChannel = channel.channel == GENERAL_MIDI_DRUM_CHANNEL;
        channels.push_back(channelEntry(drumChannel ? drums : melodic, channel.channel, programs));
    }
    if (!channels.empty()) patch["channels"] = channels;
    return patch;
}

CompiledSong compileGeneralMidi(std::span<const uint8_t> midi, const std::string& name,
                                const Json& set) {
    MidiImport import;
    try {
        import = readMidiFile(midi);
    } catch (const MidiFileError& e) {
        throw InputFileError(name, e.what());
    }
    for (ChannelScore& channel : import.score.channels) {
        keepFileOrderWithinTicks(channel);
        addDefaultReverbSend(channel);
    }
    const Json patch = generalMidiPatch(set, import.score);
    return compilePatchWithScore(patch, std::move(import), name);
}

}  // namespace lantern
