/*
 * Implements the info subcommand, which opens a song and reports its length, tempo, event counts,
 * MIDI channels and the units on each mixer strip, as aligned text or as JSON. unitsByStrip walks
 * the children of the sequencer's root unit once. Channels and effect buses become numbered strips
 * that list their own children's type names. Every other child of the root is itself listed under
 * "master". showInfo prints the score summary followed by these strips.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/open_song.h"
#include "authoring/parameter_catalogue.h"
#include "engine/unit_type_table.h"

namespace lantern::app {

namespace {

// Types as patches name them; "type N" for one the program does not know.
std::string unitTypeName(int32_t typeId) {
    const UnitTypeInfo* type = findUnitType(typeId);
    // For example, an unknown id 42 gives "type 42".
    return type != nullptr ? std::string(type->name) : "type " + std::to_string(typeId);
}

struct InfoOptions {
    std::string song;
    bool json = false;
};

using Strip = std::pair<std::string, std::vector<std::string>>;

// The units of each strip of the mixer by type name: "channel 0" ... "channel 15", "bus 0" ...
// "bus 7" (numbered from 0, as patches number them), then "master" for the master effects.
// Empty strips are left out.
std::vector<Strip> unitsByStrip(const Unit& root) {
    std::vector<Strip> strips;
    std::vector<std::string> master;
    int channels = 0;
    int buses = 0;
    // Channels and buses are counted separately, in root order. A counter moves on even for a
    // strip left out for being empty, so each label still matches the strip's position.
    for (const Unit* strip = root.firstChild(); strip != nullptr; strip = strip->nextChild()) {
        std::string label;
        if (strip->typeId == TYPE_CHANNEL) {
            label = "channel " + std::to_string(channels++);
        } else if (strip->typeId == TYPE_EFFECT_BUS) {
            label = "bus " + std::to_string(buses++);
        } else {
            // A root child that is neither kind is named itself, not its children. It is gathered
            // into the single master strip, which is added after all the others.
            master.push_back(unitTypeName(strip->typeId));
            continue;
        }
        std::vector<std::string> units;
        for (const Unit* u = strip->firstChild(); u != nullptr; u = u->nextChild())
            units.push_back(unitTypeName(u->typeId));
        if (!units.empty()) strips.emplace_back(label, std::move(units));
    }
    if (!master.empty()) strips.emplace_back("master", std::move(master));
    return strips;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

void showInfo(const InfoOptions& options) {
    OpenedSong song = openSong(options.song);
    Sequencer& sequencer = *song.sequencer;
    const EventChunk& score = sequencer.score();
    const std::vector<Strip> strips = unitsByStrip(sequencer.root());

    if (options.json) {
        // ordered_json keeps keys in insertion order, so fields come out in the order they are set
        // here.
        nlohmann::ordered_json info;
        info["length_seconds"] = sequencer.lengthSeconds();
        info["tempo_bpm"] = score.tempo;
        info["seconds_per_tick"] = score.secondsPerTick;
        info["event_count"] = sequencer.eventCount();
        info["channels"] = score.channels.size();
        info["tracks"] = nlohmann::ordered_json::array();
        for (const ChannelScore& channel : score.channels) {
            info["tracks"].push_back(
                {{"midi_channel", channel.channel}, {"event_count", channel.eventCount()}});
        }
        info["units"] = nlohmann::ordered_json::object();
        for (const auto& [label, units] : strips)
            info["units"][label] = units;
        std::printf("%s\n", info.dump(2).c_str());
        return;
    }
    std::vector<std::string> channelNumbers;
    for (const ChannelScore& channel : score.channels)
        channelNumbers.push_back(std::to_string(channel.channel));
    std::printf("song:       %s\n", song.name.c_str());
    std::printf("length:     %.2f seconds\n", sequencer.lengthSeconds());
    std::printf("tempo:      %g beats per minute\n", score.tempo);
    // The parenthesised list gives each score channel's MIDI channel number. It is left off when
    // the score has no channels.
    std::printf("events:     %d on %zu MIDI channels%s\n", sequencer.eventCount(),
                score.channels.size(),
                channelNumbers.empty() ? "" : (" (" + joined(channelNumbers) + ")").c_str());
    for (const auto& [label, units] : strips)
        std::printf("%-11s %s\n", (label + ":").c_str(), joined(units).c_str());
}

}  // namespace

void addInfoCommand(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = app.add_subcommand(
        "info",
        "Show a song's length, tempo, events and the instruments and effects of each "
        "mixer channel.");
    addSongArgument(*command, options->song);
    command->add_flag("--json", options->json, "Print the same as JSON");
    command->callback([options] { showInfo(*options); });
}

}  // namespace lantern::app
