/*
 * Implements the events subcommand. It opens the chosen song, asks its sequencer for every
 * scheduled event in play order, and prints each event as a table row or as one entry of a JSON
 * array. Each message packs the status byte in its lowest byte and the two data bytes above it.
 * Times come from sample positions at 44.1 kHz, shifted back by --offset. addEventsCommand binds
 * the options to the command line and runs listEvents from the command's callback.
 */
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/open_song.h"

namespace lantern::app {

namespace {

struct EventsOptions {
    std::string song;
    double offset = 0.0;
    bool json = false;
};

// Status bytes from 0x80 up pick a name by their high nibble, so 0x93 gives 9 - 8 = 1, "note on".
// Any byte below 0x80 is "unknown".
const char* describeStatus(uint8_t status) {
    static const char* const names[] = {"note off",       "note on",        "key pressure",
                                        "control change", "program change", "channel pressure",
                                        "pitch bend",     "system"};
    return status >= 0x80 ? names[(status >> 4) - 8] : "unknown";
}

void listEvents(const EventsOptions& options) {
    OpenedSong song = openSong(options.song);
    const std::vector<ScheduledEvent> events = song.sequencer->scheduledEvents();
    nlohmann::json list = nlohmann::json::array();
    if (!options.json)
        std::printf("%14s  %-7s  %-16s  %5s  %5s\n", "seconds", "channel", "event", "data1",
                    "data2");
    for (const ScheduledEvent& e : events) {
        // For example, sample 88200 is 2.0 seconds. With --offset 0.5 it prints 1.5, and events
        // before the offset come out negative.
        const double time = static_cast<double>(e.sampleTime) / 44100.0 - options.offset;
        const uint8_t status = e.message & 0xFF;
        const int data1 = e.message >> 8 & 0xFF;
        const int data2 = e.message >> 16 & 0xFF;
        if (options.json) {
            list.push_back({{"time", time},
                            {"message", e.message},
                            {"status", status},
                            {"data1", data1},
                            {"data2", data2}});
        } else {
            // The channel column is the status byte's low nibble, numbered from 0.
            std::printf("%14.6f  %-7d  %-16s  %5d  %5d\n", time, status & 0x0F,
                        describeStatus(status), data1, data2);
        }
    }
    if (options.json) std::printf("%s\n", list.dump(1).c_str());
}

}  // namespace

void addEventsCommand(CLI::App& app) {
    // Shared, so the callback still owns the options after this function returns and until the
    // command runs.
    auto options = std::make_shared<EventsOptions>();
    CLI::App* command = app.add_subcommand(
        "events",
        "List the song's events (notes, controllers, pitch bends) in the order they are played,\n"
        "with their exact times in seconds.");
    addSongArgument(*command, options->song);
    command->add_option("--offset", options->offset, "Subtract this many seconds from every time");
    command->add_flag("--json", options->json,
                      "Print a JSON list of {time, message, status, data1, data2}");
    command->callback([options] { listEvents(*options); });
}

}  // namespace lantern::app
