#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "authoring/midi_file.h"
#include "midi_fixtures.h"

namespace lantern {
namespace {

using test::MidiBytes;

ScoreEvent ev(int32_t tick, int eventClass, int d1, int d2) {
    return {tick, static_cast<uint8_t>(eventClass), static_cast<uint8_t>(d1),
            static_cast<uint8_t>(d2)};
}

TEST(MidiImport, FormatZeroWithRunningStatusKeepsTicksAndSkipsMetaAndSysex) {
    const MidiImport result = readMidiFile(test::formatZeroFixture());
    const Score& score = result.score;
    EXPECT_DOUBLE_EQ(score.secondsPerTick, 0.6 / 480);
    EXPECT_FLOAT_EQ(score.tempo, 100.0f);
    EXPECT_FALSE(result.convertedTempoMap);
    EXPECT_EQ(result.skippedMetaEvents, 2);  // track name, time signature
    EXPECT_EQ(result.skippedSystemExclusive, 1);
    EXPECT_EQ(score.channelMask, 0x0003);

    // Channel 0 by tick; within a tick note-offs, note-ons, then the other classes in order.
    const std::vector<ScoreEvent> channel0 = {
        ev(0, 9, 60, 100),
        ev(0, 12, 5, 0),                               // program change
        ev(0, CONTROLLER_CLASS_BASE + 7, 7, 90),       // volume
        ev(240, 9, 64, 90),                            // running status
        ev(480, 8, 60, 0),                             // note off: velocity not kept
        ev(480, 9, 64, 0),                             // note on with velocity 0 stays one
        ev(480, 14, 0, 64),                            // pitch bend centre
        ev(480, CONTROLLER_CLASS_BASE + 1, 1, 0),      // mod wheel
        ev(480, CONTROLLER_CLASS_BASE + 74, 74, 127),  // running status controller
        ev(720, 13, 50, 0),                            // channel pressure
    };
    EXPECT_EQ(score.channels[0], channel0);
    const std::vector<ScoreEvent> channel1 = {ev(960, 10, 60, 33)};
    EXPECT_EQ(score.channels[1], channel1);
}

TEST(MidiImport, TempoChangeConvertsTimesToTheNearestSample) {
    const MidiImport result = readMidiFile(test::tempoChangeFixture());
    const Score& score = result.score;
    EXPECT_TRUE(result.convertedTempoMap);
    EXPECT_DOUBLE_EQ(score.secondsPerTick * 44100, 1.0);
    EXPECT_FLOAT_EQ(score.tempo, 120.0f);  // the file's first tempo
    const auto& events = score.channels[2];
    ASSERT_EQ(events.size(), test::tempoChangeFixtureTimes().size());
    for (size_t i = 0; i < events.size(); ++i) {
        const double seconds = events[i].tick * score.secondsPerTick;
        EXPECT_NEAR(seconds, test::tempoChangeFixtureTimes()[i], 0.0001) << i;
    }
}

TEST(MidiImport, ANoteEndingInItsOwnTickStillEndsAfterItStarts) {
    MidiBytes track;
    track.event(0, {0x90, 60, 100}).event(0, {0x80, 60, 64}).event(0, {0x80, 62, 0});
    const Score score = readMidiFile(MidiBytes::file(0, 96, {track})).score;
    const std::vector<ScoreEvent> expected = {ev(0, 8, 62, 0), ev(0, 9, 60, 100), ev(0, 9, 60, 0)};
    EXPECT_EQ(score.channels[0], expected);
}

TEST(MidiImport, MalformedFilesAreRefusedWithTheirOffset) {
    MidiBytes noStatus;
    noStatus.raw({0x00, 0x40, 0x40});
    MidiBytes longVarlen;
    longVarlen.raw({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1});
    MidiBytes badTempo;
    badTempo.raw({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1});
    MidiBytes highData;
    highData.raw({0x00, 0x90, 0x3C, 0x80});
    MidiBytes systemCommon;
    systemCommon.raw({0x00, 0xF2, 0x00, 0x00});

    struct Case {
        std::vector<uint8_t> bytes;
        int64_t offset;
        std::string problem;
    };
    std::vector<uint8_t> truncated = MidiBytes::file(0, 96, {highData});
    truncated.resize(truncated.size() - 3);
    std::vector<uint8_t> wrongMagic = MidiBytes::file(0, 96, {});
    wrongMagic[0] = 'X';
    const Case cases[] = {
        {wrongMagic, 0, "not a standard MIDI file"},
        {MidiBytes::file(2, 96, {}), 8, "format 2 is not supported"},
        {truncated, 22, "the file ends inside a chunk"},
        {MidiBytes::file(0, 96, {noStatus}), 23, "a data byte where"},
        {MidiBytes::file(0, 96, {longVarlen}), 26, "runs over four bytes"},
        {MidiBytes::file(0, 96, {badTempo}), 26, "not 3 bytes long"},
        {MidiBytes::file(0, 96, {highData}), 25, "data byte above 127"},
        {MidiBytes::file(0, 96, {systemCommon}), 23, "not allowed"},
        {MidiBytes::file(0, 0, {}), 14, "0 ticks per beat"},
    };
    for (const Case& c : cases) {
        try {
            readMidiFile(c.bytes);
            ADD_FAILURE() << "accepted: " << c.problem;
        } catch (const MidiFileError& e) {
            EXPECT_EQ(e.offset(), c.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

TEST(MidiExport, WritesAScoreThatReadsBackExactly) {
    Score score;
    score.secondsPerTick = 0.0123456789;  // no division and tempo give this exactly
    score.tempo = 97.25f;
    score.channelMask = 0x8000;  // channel 15 has a track but no events
    score.channels[0] = {ev(0, 9, 60, 100),  ev(0, CONTROLLER_CLASS_BASE + 1, 1, 64),
                         ev(10, 8, 60, 0),   ev(10, 9, 61, 0),
                         ev(20, 14, 0, 127), ev(30, 12, 3, 0),
                         ev(30, 13, 99, 0),  ev(40, 10, 61, 5)};
    // Events that no channel message carries as they are.
    score.channels[3] = {ev(5, 2, 238, 0), ev(6, 11, 7, 100), ev(7, 15, 9, 0), ev(8, 9, 200, 130),
                         ev(8, CONTROLLER_CLASS_BASE + 1, 1, 255)};
    score.normalize();

    const MidiImport back = readMidiFile(writeMidiFile(score));
    EXPECT_EQ(back.score.channels, score.channels);
    EXPECT_EQ(back.score.channelMask, score.channelMask);
    EXPECT_EQ(std::memcmp(&back.score.secondsPerTick, &score.secondsPerTick, sizeof(double)), 0);
    EXPECT_EQ(back.score.tempo, score.tempo);
    EXPECT_EQ(back.skippedMetaEvents, 0);
}

TEST(MidiExport, PlaysAtTheScoreTempoInOtherPrograms) {
    Score score;
    score.secondsPerTick = 0.5 / 96;
    score.tempo = 120.0f;
    score.channels[0] = {ev(96, 9, 60, 100)};
    score.normalize();
    const std::vector<uint8_t> file = writeMidiFile(score);
    EXPECT_EQ(file[12] << 8 | file[13], 96);  // division
    // The first event of track 0 is the tempo: 500000 microseconds per beat.
    const std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    EXPECT_TRUE(std::equal(tempo.begin(), tempo.end(), file.begin() + 22));
    EXPECT_THROW(
        {
            Score early;
            early.channels[0] = {ev(-1, 9, 60, 1)};
            writeMidiFile(early);
        },
        std::runtime_error);
}

}  // namespace
}  // namespace lantern
