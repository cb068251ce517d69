/*
 * Tests readMidiFile and writeMidiFile. Input comes from fixtures in midi_fixtures and files
 * assembled with MidiBytes. The import tests check tick timing, tempo conversion and which
 * messages are kept or counted as skipped. They also check the within-tick delivery order, and the
 * byte offset and message of each refusal. The export tests read a written score back and compare
 * it by value, by the bits of its tick length and by its encoded chunk. They also check the
 * division and tempo another MIDI program sees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "authoring/midi_file.h"
#include "midi_fixtures.h"

namespace lantern {
namespace {

using test::MidiBytes;

// The fields are status, data1, data2, a fourth field always left 0 here, then tick.
SongEvent ev(int32_t tick, int status, int d1, int d2) {
    return {static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2), 0,
            tick};
}

// A channel's events in delivery order, or nothing when the score has no such channel.
std::vector<SongEvent> delivered(const EventChunk& score, int channel) {
    for (const ChannelScore& c : score.channels) {
        if (c.channel == channel) return c.track().events;
    }
    return {};
}

std::vector<int> channelsOf(const EventChunk& score) {
    std::vector<int> channels;
    for (const ChannelScore& c : score.channels)
        channels.push_back(c.channel);
    return channels;
}

TEST(MidiImport, FormatZeroWithRunningStatusKeepsTicksAndSkipsMetaAndSysex) {
    const MidiImport result = readMidiFile(test::formatZeroFixture());
    const EventChunk& score = result.score;
    // 480 ticks per beat at 100 beats per minute is 0.6 s per beat, so each tick is 0.6 / 480 s.
    EXPECT_DOUBLE_EQ(score.secondsPerTick, 0.6 / 480);
    EXPECT_FLOAT_EQ(score.tempo, 100.0f);
    // The file has one tempo, so ticks are kept as the file's own.
    EXPECT_FALSE(result.convertedTempoMap);
    EXPECT_EQ(result.skippedMetaEvents, 2);  // track name, time signature
    EXPECT_EQ(result.skippedSystemExclusive, 1);
    EXPECT_EQ(channelsOf(score), (std::vector<int>{0, 1}));

    // Channel 0 by tick; within a tick note-offs, note-ons, then the other classes in order.
    const std::vector<SongEvent> channel0 = {
        ev(0, 0x90, 60, 100),   ev(0, 0xC0, 5, 0),  // program change
        ev(0, 0xB0, 7, 90),                         // volume
        ev(240, 0x90, 64, 90),                      // running status
        ev(480, 0x80, 60, 0),                       // note off: velocity not kept
        ev(480, 0x90, 64, 0),                       // note on with velocity 0 stays one
        ev(480, 0xE0, 0, 64),                       // pitch bend centre
        ev(480, 0xB0, 1, 0),                        // mod wheel
        ev(480, 0xB0, 74, 127),                     // running status controller
        ev(720, 0xD0, 50, 0),                       // channel pressure
    };
    EXPECT_EQ(delivered(score, 0), channel0);
    // Channel 1 holds only a polyphonic key pressure at tick 960.
    EXPECT_EQ(delivered(score, 1), (std::vector<SongEvent>{ev(960, 0xA1, 60, 33)}));
}

TEST(MidiImport, TempoChangeConvertsTimesToTheNearestSample) {
    const MidiImport result = readMidiFile(test::tempoChangeFixture());
    const EventChunk& score = result.score;
    EXPECT_TRUE(result.convertedTempoMap);
    // After a tempo change ticks become samples at 44100 Hz, so each tick is 1/44100 s.
    EXPECT_DOUBLE_EQ(score.secondsPerTick * 44100, 1.0);
    EXPECT_FLOAT_EQ(score.tempo, 120.0f);  // the file's first tempo
    const std::vector<SongEvent> events = delivered(score, 2);
    ASSERT_EQ(events.size(), test::tempoChangeFixtureTimes().size());
    for (size_t i = 0; i < events.size(); ++i) {
        const double seconds = events[i].tick * score.secondsPerTick;
        // The 0.1 ms tolerance is about 4.4 samples.
        EXPECT_NEAR(seconds, test::tempoChangeFixtureTimes()[i], 0.0001) << i;
    }
}

TEST(MidiImport, ANoteEndingInItsOwnTickStillEndsAfterItStarts) {
    MidiBytes track;
    // Key 60's note-off follows its note-on in the same tick. Note-offs are delivered first within
    // a tick, so as 0x80 it would end the note before it began. It comes back as a note-on with
    // velocity 0, after the start. Key 62's off has no note before it in the tick and stays a
    // note-off, first.
    track.event(0, {0x90, 60, 100}).event(0, {0x80, 60, 64}).event(0, {0x80, 62, 0});
    const EventChunk score = readMidiFile(MidiBytes::file(0, 96, {track})).score;
    const std::vector<SongEvent> expected = {ev(0, 0x80, 62, 0), ev(0, 0x90, 60, 100),
                                             ev(0, 0x90, 60, 0)};
    EXPECT_EQ(delivered(score, 0), expected);
}

TEST(MidiImport, MalformedFilesAreRefusedWithTheirOffset) {
    MidiBytes noStatus;
    // Offsets below count from the file start: a 14-byte header and an 8-byte track chunk header
    // put the first track byte at 22. Here a delta at 22 is followed by data byte 0x40 at 23, with
    // no status byte before it.
    noStatus.raw({0x00, 0x40, 0x40});
    MidiBytes longVarlen;
    // The delta's fifth byte, at 26, still has the continuation bit path, past the four bytes a
    // delta may take.
    longVarlen.raw({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1});
    MidiBytes badTempo;
    // The tempo meta gives length 2 at 25; the refusal is reported at 26.
    badTempo.raw({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1});
    MidiBytes highData;
    // The note-on's velocity byte 0x80 sits at 25.
    highData.raw({0x00, 0x90, 0x3C, 0x80});
    MidiBytes systemCommon;
    systemCommon.raw({0x00, 0xF2, 0x00, 0x00});

    struct Case {
        std::vector<uint8_t> bytes;
        int64_t offset;
        std::string problem;
    };
    std::vector<uint8_t> truncated = MidiBytes::file(0, 96, {highData});
    // Cutting 3 bytes leaves the track chunk claiming more bytes than the file holds from 22 on.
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
    EventChunk score;
    score.secondsPerTick = 0.0123456789;  // no division and tempo give this exactly
    score.tempo = 97.25f;
    const SongEvent messages[] = {ev(0, 0x90, 60, 100), ev(0, 0xB0, 1, 64),   ev(10, 0x80, 60, 0),
                                  ev(10, 0x90, 61, 0),  ev(20, 0xE0, 0, 127), ev(30, 0xC0, 3, 0),
                                  ev(30, 0xD0, 99, 0),  ev(40, 0xA0, 61, 5)};
    score.channels.push_back(ChannelScore::fromEvents(0, messages));
    // Groups that no channel message carries, and a class marked present without events.
    ChannelScore odd{3, {}};
    odd.groups.push_back(EventGroup{10, {}});
    odd.groups.push_back(EventGroup{11, {ev(6, 0xB3, 7, 100), ev(6, 0xB3, 8, 0)}});
    odd.groups.push_back(EventGroup{15, {ev(7, 0xF3, 200, 0)}});
    // 300 million ticks: more than one delta time of a MIDI file can hold.
    odd.groups.push_back(EventGroup{16 + 1, {ev(5, 0xB3, 1, 127), ev(300000000, 0xB3, 1, 0)}});
    score.channels.push_back(odd);
    score.channels.push_back(ChannelScore{15, {}});  // a track without events
    // A running sum of deltas can wrap below tick 0.
    const SongEvent early[] = {ev(-2000000000, 0x95, 1, 2), ev(-5, 0x85, 1, 0)};
    score.channels.push_back(ChannelScore::fromEvents(5, early));
    // Put in channel order, which the equality below expects of the score read back.
    std::sort(score.channels.begin(), score.channels.end(),
              [](const ChannelScore& a, const ChannelScore& b) { return a.channel < b.channel; });

    const MidiImport back = readMidiFile(writeMidiFile(score));
    EXPECT_EQ(back.score, score);
    // The tick length must survive bit for bit, not just compare equal as a double.
    EXPECT_EQ(std::memcmp(&back.score.secondsPerTick, &score.secondsPerTick, sizeof(double)), 0);
    EXPECT_EQ(back.skippedMetaEvents, 0);
    // The encoded chunks must match byte for byte as well as by value.
    EXPECT_EQ(encodeEventChunk(back.score), encodeEventChunk(score));
}

TEST(MidiExport, PlaysAtTheScoreTempoInOtherPrograms) {
    EventChunk score;
    // 96 ticks per beat at 120 beats per minute is 0.5 s per beat.
    score.secondsPerTick = 0.5 / 96;
    score.tempo = 120.0f;
    const SongEvent note[] = {ev(96, 0x90, 60, 100)};
    score.channels.push_back(ChannelScore::fromEvents(0, note));
    const std::vector<uint8_t> file = writeMidiFile(score);
    // The division is the big-endian 16-bit value at bytes 12–13 of the header.
    EXPECT_EQ(file[12] << 8 | file[13], 96);  // division
    // The first event of track 0 is the tempo: 500000 microseconds per beat.
    const std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    EXPECT_TRUE(std::equal(tempo.begin(), tempo.end(), file.begin() + 22));
}

}  // namespace
}  // namespace lantern
