/*
 * Tests the event chunk that opens a song: its decoding into channel tracks, its encoding back to
 * the same bytes, the refusal of events it cannot store, and the byte offset and reason that
 * parseSong gives for damaged songs. Bytes writes chunks by hand in the layout the decoder reads.
 * That layout is the "MIDI" magic, a 16-bit channel mask, seconds per tick as a double and tempo
 * as a float. Then, for each channel, come an 18-byte class map, a 32-bit count for each present
 * class, the time planes and the data planes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/song_format_error.h"
#include "song/event_chunk.h"
#include "song/song_file.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

// Writes chunk bytes by hand, little-endian.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& text(const char* s) {
        while (*s)
            b.push_back(static_cast<uint8_t>(*s++));
        return *this;
    }
    Bytes& u8(std::initializer_list<int> vs) {
        for (int v : vs)
            b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Writes `size` bytes of `v`, lowest byte first.
    Bytes& le(uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Eighteen bytes: the magic at 0, the mask at 4, seconds per tick at 6 and the tempo at 14.
    Bytes& header(uint16_t mask, double secondsPerTick = 0.01, float tempo = 120.0f) {
        return text("MIDI")
            .le(mask, 2)
            .le(std::bit_cast<uint64_t>(secondsPerTick), 8)
            .le(std::bit_cast<uint32_t>(tempo), 4);
    }
    // One channel's 18-byte class map.
    Bytes& classes(std::initializer_list<int> set) {
        uint8_t map[18] = {};
        // There are 144 class bits; class c sets bit c % 8 of byte c / 8, so class 139 lands in
        // bit 3 of byte 17.
        for (int c : set)
            map[c / 8] = static_cast<uint8_t>(map[c / 8] | 1 << (c % 8));
        for (uint8_t m : map)
            b.push_back(m);
        return *this;
    }
};

// Channel 2 with a note off and two note ons (one of them 66051 ticks after the other,
// written as the planes 00 01 02 03), two modulation-wheel values stored as 100 and 200, and
// an all-notes-off.
std::vector<uint8_t> workedChunk() {
    Bytes b;
    // Classes 8 and 9 hold note offs and note ons; class 17 holds controller 1 and class 139
    // controller 123, each 16 above its controller number.
    b.header(0x0004).classes({8, 9, 17, 139});
    // One event count per present class, in class order: 1, 2, 2 and 1.
    b.le(1, 4).le(2, 4).le(2, 4).le(1, 4);
    b.u8({0, 0, 0, 10});                       // note off: delta 10
    // A time plane holds one byte of every event's delta, most significant plane first. Deltas add
    // up within a class, so the second note on falls at tick 10 + 66051.
    b.u8({0, 0x00, 0, 0x01, 0, 0x02, 10, 3});  // note on: deltas 10 and 0x00010203
    b.u8({0, 0, 0, 0, 0, 0, 0, 5});            // controller 1: deltas 0 and 5
    b.u8({0, 0, 0, 7});                        // controller 123: delta 7
    b.u8({60});                                // note off: key
    b.u8({60, 2, 100, 0});                     // note on: keys 60, 62; velocities 100, 100
    b.u8({100, 200});                          // controller 1 values: 100, then 100 + 200 mod 256
    b.u8({5});                                 // controller 123 value
    return b.b;
}

TEST(EventChunk, DecodesTheWorkedExamplesIntoOneSortedTrack) {
    const std::vector<uint8_t> bytes = workedChunk();
    size_t size = 0;
    const EventChunk chunk = decodeEventChunk(bytes, &size);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(chunk.secondsPerTick, 0.01);
    EXPECT_EQ(chunk.tempo, 120.0f);
    ASSERT_EQ(chunk.channels.size(), 1u);
    EXPECT_EQ(chunk.channels[0].channel, 2);

    const std::vector<SongEvent> expected = {
        {0xB2, 1, 100, 0, 0}, {0xB2, 1, 44, 0, 5},    {0xB2, 123, 5, 0, 7},
        {0x82, 60, 0, 0, 10}, {0x92, 60, 100, 0, 10}, {0x92, 62, 100, 0, 10 + 66051},
    };
    // The classes merge into one list sorted by tick, with ties in class order. The controllers at
    // ticks 0, 5 and 7 come first, and at tick 10 the note off (class 8) precedes the note on
    // (class 9).
    EXPECT_EQ(chunk.channels[0].track().events, expected);
    // 0x92 | 60 << 8 | 100 << 16: the status, key 0x3C and velocity 0x64.
    EXPECT_EQ(expected[4].message(), 0x643C92u);
}

TEST(EventChunk, EmptyMaskAndChannelsWithoutEvents) {
    const EventChunk none = decodeEventChunk(Bytes().header(0).b);
    EXPECT_TRUE(none.channels.empty());

    // Mask 0x8001 sets bits 0 and 15, so two class maps follow; empty maps mean no counts and no
    // events.
    const EventChunk silent = decodeEventChunk(Bytes().header(0x8001).classes({}).classes({}).b);
    ASSERT_EQ(silent.channels.size(), 2u);
    EXPECT_EQ(silent.channels[1].channel, 15);
    EXPECT_EQ(silent.channels[1].track().eventCount(), 0);
}

// Bytes no writer of ours produces but a stored song may hold: a control change in the generic
// class, a class marked present with no events, a time delta that wraps the tick backwards.
std::vector<uint8_t> unusualChunk() {
    Bytes b;
    // Mask 3 gives channels 0 and 1. Class 11 keeps the controller number with each event, and
    // class 12 is present with a count of zero.
    b.header(0x0003).classes({11, 12}).classes({});
    b.le(2, 4).le(0, 4);
    b.u8({0, 0xFF, 0, 0xFF, 0, 0xFF, 5, 0xFF});  // ticks 5, then 5 + 0xFFFFFFFF = 4
    b.u8({7, 0, 100, 1});                        // controller 7 twice; values 100, 101
    return b.b;
}

TEST(EventChunk, EncodingADecodedChunkGivesBackItsBytes) {
    for (const std::vector<uint8_t>& bytes : {workedChunk(), unusualChunk()})
        EXPECT_EQ(encodeEventChunk(decodeEventChunk(bytes)), bytes);

    const EventChunk unusual = decodeEventChunk(unusualChunk());
    const std::vector<SongEvent> sorted = {{0xB0, 7, 101, 0, 4}, {0xB0, 7, 100, 0, 5}};
    // Tick 4 sorts before tick 5, so the event written second comes first.
    EXPECT_EQ(unusual.channels[0].track().events, sorted);
}

TEST(EventChunk, EventListsSurviveEncodingAndDecoding) {
    // Events of one tick in the order of their classes, as decoding sorts them.
    const std::vector<SongEvent> events = {
        {0x93, 60, 100, 0, 0},
        {0xC3, 5, 0, 0, 0},
        {0xB3, 7, 90, 0, 0},
        {0xD3, 30, 0, 0, 12},
        {0xE3, 0, 64, 0, 12},
        {0xA3, 60, 20, 0, 40},
        {0x83, 60, 64, 0, 480},
        {0x93, 60, 0, 0, 480},
        {0xF3, 200, 0, 0, 900},
        {0xB3, 123, 0, 0, 1000},
        {0x93, 127, 127, 0, std::numeric_limits<int32_t>::max()},
    };
    EventChunk chunk;
    chunk.secondsPerTick = 1.0 / 960.0;
    chunk.tempo = 97.5f;
    // The low nibble of the statuses, 3, matches the channel, as fromEvents requires.
    chunk.channels.push_back(ChannelScore::fromEvents(3, events));
    chunk.channels.push_back(ChannelScore::fromEvents(9, {}));

    const EventChunk decoded = decodeEventChunk(encodeEventChunk(chunk));
    EXPECT_EQ(decoded, chunk);
    // A note off keeps no velocity; everything else comes back as it went in.
    std::vector<SongEvent> expected = events;
    // Index 6 is the note off with velocity 64.
    expected[6].data2 = 0;
    EXPECT_EQ(decoded.channels[0].track().events, expected);
}

TEST(EventChunk, RefusesEventsAndChunksThatWouldNotComeBack) {
    // A channel nibble other than the score's, a first byte without the high bit, and a data byte
    // above 127 are each refused.
    const SongEvent wrongChannel{0x91, 60, 100, 0, 0};
    const SongEvent noStatus{0x40, 60, 100, 0, 0};
    const SongEvent wideData{0x90, 200, 100, 0, 0};
    for (const SongEvent& e : {wrongChannel, noStatus, wideData})
        EXPECT_THROW(ChannelScore::fromEvents(0, std::span(&e, 1)), std::invalid_argument);

    EventChunk chunk;
    chunk.secondsPerTick = 0.01;
    // A note off placed in class 9, two channels out of ascending order, and a group of class 3
    // are each refused by the encoder.
    chunk.channels = {ChannelScore{0, {EventGroup{9, {{0x80, 60, 0, 0, 0}}}}}};
    EXPECT_THROW(encodeEventChunk(chunk), std::invalid_argument);
    chunk.channels = {ChannelScore{4, {}}, ChannelScore{2, {}}};
    EXPECT_THROW(encodeEventChunk(chunk), std::invalid_argument);
    chunk.channels = {ChannelScore{0, {EventGroup{3, {}}}}};
    EXPECT_THROW(encodeEventChunk(chunk), std::invalid_argument);
}

struct Malformed {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    int64_t offset;
    const char* says;
};

void putDouble(std::vector<uint8_t>& b, size_t at, double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
}

// In "counts too large", 0x10 in byte 38 adds 1048576 to the note-off count of 1, so the six
// events become 1048582, reported at the start of the counts, byte 36. Byte 78 is the key delta of
// the second note on, so 100 there gives 60 + 100 = 160.
TEST(EventChunk, MalformedSongsNameTheirByte) {
    // workedChunk: header 0..17, class map 18..35, counts 36..51, time planes 52..75, data
    // planes 76..83, then the unit tree's "SPAT" at 84.
    const Malformed cases[] = {
        {"short header", [](auto& b) { b.resize(10); }, 10, "ends inside the event chunk's header"},
        {"no magic", [](auto& b) { b[0] = 'X'; }, 0, "not a lantern song"},
        {"NaN timing", [](auto& b) { putDouble(b, 6, std::nan("")); }, 6, "seconds per tick"},
        {"negative timing", [](auto& b) { putDouble(b, 6, -0.5); }, 6, "seconds per tick"},
        {"zero tempo", [](auto& b) { b[14] = b[15] = b[16] = b[17] = 0; }, 14, "tempo"},
        {"short class map", [](auto& b) { b.resize(23); }, 23, "class map"},
        {"class 3", [](auto& b) { b[18] = 0x08; }, 18, "class 3"},
        {"short counts", [](auto& b) { b.resize(40); }, 40, "event counts"},
        {"counts too large", [](auto& b) { b[38] = 0x10; }, 36, "1048582 events"},
        {"data byte above 127", [](auto& b) { b[78] = 100; }, 78, "data byte 160"},
        {"no unit tree",
         [](auto& b) {
             // The 84 bytes of the score are followed by a tag that is not "SPAT".
             b.insert(b.end(), {'S', 'P', 'A', 'X'});
         },
         84, "SPAT"},
        {"song ends after score", [](auto&) {}, 84, "SPAT"},
    };
    for (const Malformed& c : cases) {
        std::vector<uint8_t> bytes = workedChunk();
        c.damage(bytes);
        try {
            // Each case must throw SongFormatError; accepting the song counts as a failure.
            parseSong(bytes);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SongFormatError& e) {
            EXPECT_EQ(e.offset(), c.offset) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(SongFile, WritesBackTheBytesItRead) {
    std::vector<uint8_t> song = workedChunk();
    // The unit tree: "SPAT", a header word stored lowest byte first, and three more bytes.
    const uint8_t tree[] = {'S', 'P', 'A', 'T', 0x78, 0x56, 0x34, 0x12, 1, 2, 3};
    song.insert(song.end(), std::begin(tree), std::end(tree));
    const SongFile file = parseSong(song);
    EXPECT_EQ(file.unitTreeOffset, 84u);
    EXPECT_EQ(file.unitTreeHeaderWord(), 0x12345678u);
    // Writing the parsed song reproduces every byte, including the three after the header word.
    EXPECT_EQ(writeSong(file), song);
}

}  // namespace
}  // namespace lantern
