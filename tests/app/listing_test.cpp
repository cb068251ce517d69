/*
 * Builds a small two-channel song, runs the lantern program's events and info commands on it, and
 * checks their JSON and text output. listedSong writes the song that both tests read, and
 * sampleTime repeats the tick-to-sample truncation that the expected event times depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cli_support.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

using test::lantern;
using test::ProgramRun;
using test::writeFile;

// This value puts ticks between samples: tick 2 is 88.2 samples, which sampleTime truncates to 88.
constexpr double SECONDS_PER_TICK = 0.001;

// Sample time of a tick: trunc(tick x seconds per tick x 44100).
double sampleTime(int tick) {
    return std::trunc(tick * (SECONDS_PER_TICK * 44100.0));
}

std::string listedSong() {
    // Channel 0 gets a note-on at tick 0, a controller at tick 2 and a note-off at tick 1000.
    // Channel 9 (0x99 and 0x89) gets a note at tick 2 and its release at tick 10, so the two
    // channels interleave in time.
    return writeFile("listed.song", test::SongBuilder()
                                        .secondsPerTick(SECONDS_PER_TICK)
                                        .tempo(96.0f)
                                        .event(0, 0x90, 60, 100)
                                        .event(2, 0xB0, 7, 90)
                                        .event(1000, 0x80, 60, 0)
                                        .event(2, 0x99, 36, 127)
                                        .event(10, 0x89, 36, 0)
                                        .build());
}

TEST(EventsCommand, JsonListsEveryEventInDeliveryOrderWithExactTimes) {
    const ProgramRun run = lantern({"events", listedSong(), "--json", "--offset", "0.25"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const nlohmann::json list = nlohmann::json::parse(run.out);

    // Block 0 delivers channel 0's events (0 and 88 samples), then channel 9's (88); the next
    // ones come in the blocks that reach 441 and 44100 samples.
    struct Expected {
        int tick, status, data1, data2;
    } expected[] = {{0, 0x90, 60, 100},
                    {2, 0xB0, 7, 90},
                    {2, 0x99, 36, 127},
                    {10, 0x89, 36, 0},
                    {1000, 0x80, 60, 0}};
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        const Expected& e = expected[i];
        // The offset of 0.25 moves every time earlier. For example, tick 10 is 441 samples, which
        // is 0.01 s, and it is listed as -0.24.
        EXPECT_DOUBLE_EQ(list[i]["time"].get<double>(), sampleTime(e.tick) / 44100.0 - 0.25) << i;
        EXPECT_EQ(list[i]["status"], e.status) << i;
        EXPECT_EQ(list[i]["data1"], e.data1) << i;
        EXPECT_EQ(list[i]["data2"], e.data2) << i;
        // The message packs status, data1 and data2 into the low three bytes: 0x90, 60, 100 gives
        // 0x643C90.
        EXPECT_EQ(list[i]["message"], e.status | e.data1 << 8 | e.data2 << 16) << i;
    }

    const ProgramRun text = lantern({"events", listedSong()});
    EXPECT_EQ(text.exitStatus, 0);
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 6);  // a heading, 5 events
}

TEST(InfoCommand, JsonDescribesTheSong) {
    const ProgramRun run = lantern({"info", listedSong(), "--json"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const nlohmann::json info = nlohmann::json::parse(run.out);
    // The last event is at tick 1000, which is one second in.
    EXPECT_NEAR(info["length_seconds"].get<double>(), 1000 * SECONDS_PER_TICK, 1e-6);
    EXPECT_EQ(info["tempo_bpm"], 96.0);
    EXPECT_EQ(info["event_count"], 5);
    // Channels 0 and 9 are the only ones the song uses.
    EXPECT_EQ(info["channels"], 2);
    // Numbered from 0, as patches number channels: status 0x99 is MIDI channel 9.
    EXPECT_EQ(info["tracks"][1]["midi_channel"], 9);
    EXPECT_EQ(info["tracks"][1]["event_count"], 2);
    EXPECT_TRUE(info["units"].is_object());
}

}  // namespace
}  // namespace lantern
