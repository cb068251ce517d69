/*
 * Converts a song's event chunk between bytes and an EventChunk of per-channel groups of one event
 * class each, and sorts raw MIDI events into such groups. Decoding runs readHeader,
 * readPresenceMap, readCounts, readTimePlanes and readDataPlanes over one ChunkCursor, in stored
 * order: header, class presence bits, one count per group, every group's four time planes, then
 * every group's data planes. encodeEventChunk writes the same sections in the same order once
 * checkEncodable has ensured the bytes decode back to an equal chunk. normalized is the shared
 * rule for what an event of a given class and channel holds.
 */
#include "song/event_chunk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/song_format_error.h"

namespace lantern {

namespace {

// 4 bytes of "MIDI", 2 of channel mask, 8 of seconds per tick and 4 of tempo, the same 18 bytes
// encodeEventChunk writes.
constexpr size_t HEADER_SIZE = 18;
// One presence bit per class for every present channel, so the map takes this many bytes per
// channel.
constexpr size_t PRESENCE_BYTES_PER_CHANNEL = EVENT_CLASSES / 8;
// The class whose status high nibble is 0xF.
constexpr int SYSTEM_CLASS = 15;
// Used only to check that seconds per tick stays finite once scaled to samples.
constexpr double SAMPLE_RATE = 44100.0;

using DataField = uint8_t SongEvent::*;

// Which data bytes a class stores; the others decode as 0 (or, for controllers, data 1 is the
// controller number the class implies).
struct StoredBytes {
    // When data 1 is not stored the decoder derives it instead of reading a plane for it.
    bool data1;
    bool data2;
    // The number of data planes a group of this class has, each one byte per event, on top of its
    // four time planes.
    int count() const { return int{data1} + int{data2}; }
    // The stored bytes as fields of an event, data 1 first: the order of the data planes.
    std::span<const DataField> fields() const {
        // Static, so the returned span outlives the call.
        static constexpr DataField both[] = {&SongEvent::data1, &SongEvent::data2};
        // Data 1 alone gives the first entry; data 2 alone starts one past it, which is the shape
        // controller classes take.
        if (data1) return std::span(both, data2 ? 2 : 1);
        return std::span(both + 1, data2 ? 1 : 0);
    }
};

// Example: class 9 keeps two bytes, 4 + 2 = 6 bytes per event in the planes; a controller class
// keeps only data 2, 5 bytes; other classes below the controllers, such as 8, keep data 1 only, so
// their data 2 decodes as 0.
StoredBytes storedBytes(int eventClass) {
    switch (eventClass) {
        case 9:   // note on
        case 10:  // key pressure
        case 11:  // control change outside the controller classes
        case 14:  // pitch bend
            return {true, true};
        default:
            return eventClass >= FIRST_CONTROLLER_CLASS ? StoredBytes{false, true}
                                                        : StoredBytes{true, false};
    }
}

// Every controller class shares the control-change nibble 0xB; other classes are their own nibble.
// Example: class 9 on channel 3 gives 0x93.
uint8_t statusOf(int eventClass, int channel) {
    const int high = eventClass < FIRST_CONTROLLER_CLASS ? eventClass : 0xB;
    return static_cast<uint8_t>(high << 4 | channel);
}

// A system class's data byte names a global control value (0..255); every other class carries
// MIDI data bytes, and the engine indexes its tables with them.
bool needsMidiDataBytes(int eventClass) {
    return eventClass != SYSTEM_CLASS;
}

// The event as decoding would give it back: status and implied bytes from the class, the bytes
// the class does not store cleared.
SongEvent normalized(int eventClass, int channel, const SongEvent& event) {
    const StoredBytes stored = storedBytes(eventClass);
    SongEvent e;
    e.status = statusOf(eventClass, channel);
    // Only controller classes leave data 1 unstored, so the implied byte is the controller number:
    // class FIRST_CONTROLLER_CLASS + 7 gives data 1 = 7.
    e.data1 =
        stored.data1 ? event.data1 : static_cast<uint8_t>(eventClass - FIRST_CONTROLLER_CLASS);
    e.data2 = stored.data2 ? event.data2 : 0;
    e.tick = event.tick;
    return e;
}

// Names are indexed from FIRST_MESSAGE_CLASS, so class 9 reads the second entry; callers reach
// this only for classes that passed the FIRST_MESSAGE_CLASS checks.
std::string describeClass(int eventClass) {
    static const char* const names[] = {"note off",       "note on",        "key pressure",
                                        "control change", "program change", "channel pressure",
                                        "pitch bend",     "system message"};
    if (eventClass >= FIRST_CONTROLLER_CLASS) {
        return "controller " + std::to_string(eventClass - FIRST_CONTROLLER_CLASS);
    }
    return names[eventClass - FIRST_MESSAGE_CLASS];
}

// Channels are held as 0..15 but named 1..16: channel 0 reads "MIDI channel 1".
std::string describeChannel(int channel) {
    return "MIDI channel " + std::to_string(channel + 1);
}

// NaN fails the comparison, and a value large enough that the product with 44100 overflows is
// refused along with infinity itself.
bool validSecondsPerTick(double secondsPerTick) {
    return secondsPerTick >= 0.0 && std::isfinite(secondsPerTick * SAMPLE_RATE);
}

// Little-endian reads over the song's bytes; running out names the offset and what was being
// read.
class ChunkCursor {
  public:
    explicit ChunkCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t offset() const { return offset_; }
    size_t remaining() const { return bytes_.size() - offset_; }
    const uint8_t* here() const { return bytes_.data() + offset_; }

    // Only require checks bounds; u8 and little read unchecked, so each read follows a require or
    // the total size check in readCounts. The error offset is the song's length, where it ran out.
    void require(size_t count, const std::string& what) const {
        if (count > remaining()) {
            throw SongFormatError(static_cast<int64_t>(bytes_.size()),
                                  "the song ends inside " + what + " (" + std::to_string(count) +
                                      " bytes needed, " + std::to_string(remaining()) + " left)");
        }
    }
    void skip(size_t count) { offset_ += count; }
    uint8_t u8() { return bytes_[offset_++]; }
    // Example: bytes 0x34 0x12 read with size 2 give 0x1234.
    uint64_t little(int size) {
        uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= static_cast<uint64_t>(bytes_[offset_ + i]) << (8 * i);
        offset_ += size;
        return value;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

// The offset counts from the start of the bytes given to the decoder.
[[noreturn]] void failAt(size_t offset, const std::string& problem) {
    throw SongFormatError(static_cast<int64_t>(offset), problem);
}

// A group of the chunk with the channel it belongs to, in the order the planes store groups.
struct GroupSlot {
    // The channel is needed to rebuild each event's status and to name the channel in errors.
    ChannelScore* score;
    EventGroup* group;
};

// The magic is compared in place and then passed over with little(4); the offsets taken before the
// timing and tempo let an error point at that field.
void readHeader(ChunkCursor& in, EventChunk& chunk, uint16_t& mask) {
    in.require(HEADER_SIZE, "the event chunk's header");
    if (std::memcmp(in.here(), "MIDI", 4) != 0) {
        failAt(0, "the song does not start with \"MIDI\", so it is not a lantern song");
    }
    in.little(4);
    mask = static_cast<uint16_t>(in.little(2));
    const size_t timingAt = in.offset();
    chunk.secondsPerTick = std::bit_cast<double>(in.little(8));
    if (!validSecondsPerTick(chunk.secondsPerTick)) {
        failAt(timingAt, "the score's seconds per tick is " + std::to_string(chunk.secondsPerTick) +
                             "; it must be a finite number of 0 or more");
    }
    const size_t tempoAt = in.offset();
    chunk.tempo = std::bit_cast<float>(static_cast<uint32_t>(in.little(4)));
    if (!validTempo(chunk.tempo)) {
        failAt(tempoAt, "the song's tempo is " + std::to_string(chunk.tempo) +
                            " beats per minute; " + tempoRangeText());
    }
}

// Reads the presence map and creates a group for every class it marks, in stored order.
std::vector<GroupSlot> readPresenceMap(ChunkCursor& in, uint16_t mask, EventChunk& chunk) {
    // Bit c of the mask marks channel c, so channels come out ascending, the order every later
    // section follows.
    for (int channel = 0; channel < MIDI_CHANNELS; ++channel) {
        if (mask >> channel & 1) chunk.channels.push_back(ChannelScore{channel, {}});
    }
    const size_t mapAt = in.offset();
    in.require(chunk.channels.size() * PRESENCE_BYTES_PER_CHANNEL, "the event chunk's class map");
    const uint8_t* map = in.here();
    for (size_t k = 0; k < chunk.channels.size(); ++k) {
        ChannelScore& score = chunk.channels[k];
        for (int eventClass = 0; eventClass < EVENT_CLASSES; ++eventClass) {
            // Bits are numbered by position among present channels, not by channel number, lowest
            // bit of each byte first. Example: with channels 2 and 5 present, class 9 of channel 5
            // is bit EVENT_CLASSES + 9.
            const size_t bit = k * EVENT_CLASSES + static_cast<size_t>(eventClass);
            if (!(map[bit / 8] >> (bit % 8) & 1)) continue;
            // A marked class below FIRST_MESSAGE_CLASS fails with the offset of the map byte
            // holding its bit.
            if (eventClass < FIRST_MESSAGE_CLASS) {
                failAt(mapAt + bit / 8, describeChannel(score.channel) + " has events of class " +
                                            std::to_string(eventClass) +
                                            ", which is no MIDI message");
            }
            score.groups.push_back(EventGroup{eventClass, {}});
        }
    }
    // The map was read in place through `map`, so it is skipped only after every channel is done.
    in.skip(chunk.channels.size() * PRESENCE_BYTES_PER_CHANNEL);
    // Slots are gathered only now, after every push_back, because growing a groups or channels
    // vector would move the groups that earlier pointers point at.
    std::vector<GroupSlot> slots;
    for (ChannelScore& score : chunk.channels) {
        for (EventGroup& group : score.groups)
            slots.push_back({&score, &group});
    }
    return slots;
}

// Reads one count per group and checks that the times and data bytes they announce are there.
void readCounts(ChunkCursor& in, std::vector<GroupSlot>& slots) {
    const size_t countsAt = in.offset();
    // Counts are 4-byte little-endian, one per group in slot order.
    in.require(4 * slots.size(), "the event chunk's event counts");
    uint64_t events = 0;
    uint64_t planeBytes = 0;
    std::vector<uint32_t> counts;
    for (GroupSlot& slot : slots) {
        const uint32_t n = static_cast<uint32_t>(in.little(4));
        events += n;
        // Summed in 64 bits so that counts near 2^32 cannot wrap. Example: 10 note-on events need
        // 10 * (4 + 2) = 60 bytes.
        planeBytes += n * static_cast<uint64_t>(4 + storedBytes(slot.group->eventClass).count());
        counts.push_back(n);
    }
    // Bytes after the planes are allowed; this one check covers every unchecked read in
    // readTimePlanes and readDataPlanes.
    if (planeBytes > in.remaining()) {
        failAt(countsAt, "the event counts add up to " + std::to_string(events) +
                             " events, which need " + std::to_string(planeBytes) +
                             " bytes of times and data, but only " +
                             std::to_string(in.remaining()) + " bytes follow");
    }
    // Events are allocated only once the counts are known to fit in the input, so a count larger
    // than the song cannot cause a huge allocation.
    for (size_t i = 0; i < slots.size(); ++i)
        slots[i].group->events.resize(counts[i]);
}

// Four planes per group, most significant byte first; each time is the delta from the previous
// event of the group.
void readTimePlanes(ChunkCursor& in, std::vector<GroupSlot>& slots) {
    for (GroupSlot& slot : slots) {
        std::vector<SongEvent>& events = slot.group->events;
        std::vector<uint32_t> deltas(events.size(), 0);
        // Plane p holds byte 3 - p of every delta of the group, so each pass shifts the deltas
        // left by a byte. Example: planes 00, 00, 01, 02 for one event give delta 0x0102 = 258.
        for (int plane = 0; plane < 4; ++plane) {
            for (uint32_t& delta : deltas)
                delta = delta << 8 | in.u8();
        }
        // Deltas add up in 32 bits, wrapping, before becoming the signed tick: deltas 5 and 3 give
        // ticks 5 and 8.
        uint32_t tick = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            tick += deltas[i];
            // Events start normalized, so status and any implied data 1 are in place before the
            // data planes fill the stored bytes.
            events[i] = normalized(slot.group->eventClass, slot.score->channel,
                                   SongEvent{0, 0, 0, 0, static_cast<int32_t>(tick)});
        }
    }
}

// One plane per stored data byte, data 1 first; each byte is the difference (mod 256) from the
// same byte of the previous event of the group.
void readDataPlanes(ChunkCursor& in, std::vector<GroupSlot>& slots) {
    for (GroupSlot& slot : slots) {
        const int eventClass = slot.group->eventClass;
        const StoredBytes stored = storedBytes(eventClass);
        // Planes follow fields(): data 1's plane before data 2's, one plane per stored byte.
        for (DataField field : stored.fields()) {
            // The running sum restarts at 0 for each plane and wraps mod 256: bytes 60, 4, 252
            // decode to 60, 64, 60.
            uint8_t sum = 0;
            for (SongEvent& event : slot.group->events) {
                const size_t at = in.offset();
                sum = static_cast<uint8_t>(sum + in.u8());
                // System-class bytes may use all of 0..255; the error offset is the byte that took
                // the sum past 127.
                if (sum > 127 && needsMidiDataBytes(eventClass)) {
                    failAt(at, "a " + describeClass(eventClass) + " of " +
                                   describeChannel(slot.score->channel) + " has the data byte " +
                                   std::to_string(sum) + "; MIDI data bytes are 0 to 127");
                }
                event.*field = sum;
            }
        }
    }
}

// Writes the low `size` bytes, least significant first, the inverse of ChunkCursor::little.
void writeLittle(std::vector<uint8_t>& out, uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Encoding problems are std::invalid_argument and carry no byte offset, unlike decoding's
// SongFormatError.
[[noreturn]] void reject(const std::string& problem) {
    throw std::invalid_argument("cannot encode the score: " + problem);
}

// Refuses any chunk that would not decode to itself: decoding rebuilds channel order from the
// mask, group order from the map, and status and implied bytes from normalized.
void checkEncodable(const EventChunk& chunk) {
    if (!validSecondsPerTick(chunk.secondsPerTick)) reject("seconds per tick must be finite, >= 0");
    if (!validTempo(chunk.tempo)) reject(tempoRangeText());
    int previousChannel = -1;
    for (const ChannelScore& score : chunk.channels) {
        // Starting at -1 lets channel 0 come first; a repeated or falling channel fails, as the
        // mask cannot record it.
        if (score.channel <= previousChannel || score.channel >= MIDI_CHANNELS) {
            reject("channels must be distinct, ascending and 0..15");
        }
        previousChannel = score.channel;
        // Starting one below FIRST_MESSAGE_CLASS makes the first class at least
        // FIRST_MESSAGE_CLASS, as readPresenceMap demands.
        int previousClass = FIRST_MESSAGE_CLASS - 1;
        for (const EventGroup& group : score.groups) {
            if (group.eventClass <= previousClass || group.eventClass >= EVENT_CLASSES) {
                reject("event classes must be distinct, ascending and 8..143");
            }
            previousClass = group.eventClass;
            for (const SongEvent& event : group.events) {
                // A different status, a wrong implied controller number or a nonzero unstored byte
                // would decode differently. Ticks are not checked: encoding takes differences and
                // decoding sums them, both mod 2^32, so any tick order comes back unchanged.
                if (event != normalized(group.eventClass, score.channel, event)) {
                    reject("an event does not belong to the " + describeClass(group.eventClass) +
                           " group of " + describeChannel(score.channel));
                }
                if (needsMidiDataBytes(group.eventClass) &&
                    (event.data1 > 127 || event.data2 > 127)) {
                    reject("MIDI data bytes are 0 to 127");
                }
            }
        }
    }
}

}  // namespace

ChannelScore ChannelScore::fromEvents(int channel, std::span<const SongEvent> events) {
    if (channel < 0 || channel >= MIDI_CHANNELS) {
        throw std::invalid_argument("MIDI channels are numbered 0 to 15");
    }
    std::array<std::vector<SongEvent>, EVENT_CLASSES> byClass;
    for (const SongEvent& event : events) {
        // Below 0x80 is a data byte, not a status; the low nibble must be this channel, which also
        // holds for a 0xF_ status whose low nibble matches.
        if (event.status < 0x80 || (event.status & 0x0F) != channel) {
            throw std::invalid_argument("status " + std::to_string(event.status) +
                                        " is not a message of " + describeChannel(channel));
        }
        const int high = event.status >> 4;
        // Example: on channel 2, 0xB2 with data 1 = 7 goes to class FIRST_CONTROLLER_CLASS + 7,
        // and 0x92 to class 9.
        const int eventClass =
            high == 0xB && event.data1 < 128 ? FIRST_CONTROLLER_CLASS + event.data1 : high;
        // Normalizing clears bytes the class does not store, so the group holds only what survives
        // encoding.
        const SongEvent e = normalized(eventClass, channel, event);
        if (needsMidiDataBytes(eventClass) && (e.data1 > 127 || e.data2 > 127)) {
            throw std::invalid_argument("MIDI data bytes are 0 to 127");
        }
        byClass[static_cast<size_t>(eventClass)].push_back(e);
    }
    ChannelScore score{channel, {}};
    // Walking the classes upward gives the ascending group order checkEncodable requires; each
    // group keeps its events in input order.
    for (int eventClass = 0; eventClass < EVENT_CLASSES; ++eventClass) {
        auto& list = byClass[static_cast<size_t>(eventClass)];
        if (!list.empty()) score.groups.push_back(EventGroup{eventClass, std::move(list)});
    }
    return score;
}

EventTrack ChannelScore::track() const {
    EventTrack track;
    track.channel = channel;
    // Reserving the total first keeps the inserts from reallocating.
    track.events.reserve(eventCount());
    for (const EventGroup& group : groups)
        track.events.insert(track.events.end(), group.events.begin(), group.events.end());
    // Equal ticks keep group order, which is ascending class: a class 8 and a class 9 event at one
    // tick come out class 8 first.
    std::stable_sort(track.events.begin(), track.events.end(),
                     [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
    return track;
}

size_t ChannelScore::eventCount() const {
    size_t n = 0;
    for (const EventGroup& group : groups)
        n += group.events.size();
    return n;
}

size_t EventChunk::eventCount() const {
    size_t n = 0;
    for (const ChannelScore& score : channels)
        n += score.eventCount();
    return n;
}

bool validTempo(float bpm) {
    // Inclusive at both ends; NaN fails both comparisons.
    return bpm >= MIN_TEMPO_BPM && bpm <= MAX_TEMPO_BPM;
}

std::string tempoRangeText() {
    // The bounds are truncated to integers for the message only; the check uses the float values.
    return "the tempo must lie in " + std::to_string(static_cast<int>(MIN_TEMPO_BPM)) + " .. " +
           std::to_string(static_cast<int>(MAX_TEMPO_BPM)) + " beats per minute";
}

// Each reader starts where the previous one stopped, so the calls must stay in this order.
EventChunk decodeEventChunk(std::span<const uint8_t> bytes, size_t* chunkSize) {
    ChunkCursor in(bytes);
    EventChunk chunk;
    uint16_t mask = 0;
    readHeader(in, chunk, mask);
    std::vector<GroupSlot> slots = readPresenceMap(in, mask, chunk);
    readCounts(in, slots);
    readTimePlanes(in, slots);
    readDataPlanes(in, slots);
    // Reports the bytes this chunk took, so the caller can go on with what follows it; null leaves
    // it unreported.
    if (chunkSize != nullptr) *chunkSize = in.offset();
    return chunk;
}

std::vector<uint8_t> encodeEventChunk(const EventChunk& chunk) {
    checkEncodable(chunk);
    std::vector<uint8_t> out = {'M', 'I', 'D', 'I'};
    uint16_t mask = 0;
    // The mask records only which channels are present, not the order in which the bits are set.
    for (const ChannelScore& score : chunk.channels)
        mask = static_cast<uint16_t>(mask | 1u << score.channel);
    writeLittle(out, mask, 2);
    // The double and float go out as raw bit patterns, the inverse of the bit_cast reads in
    // readHeader.
    writeLittle(out, std::bit_cast<uint64_t>(chunk.secondsPerTick), 8);
    writeLittle(out, std::bit_cast<uint32_t>(chunk.tempo), 4);

    const size_t mapAt = out.size();
    // Zero-filled, so only the bits of present groups need setting, numbered as readPresenceMap
    // reads them.
    out.resize(mapAt + chunk.channels.size() * PRESENCE_BYTES_PER_CHANNEL, 0);
    for (size_t k = 0; k < chunk.channels.size(); ++k) {
        for (const EventGroup& group : chunk.channels[k].groups) {
            const size_t bit = k * EVENT_CLASSES + static_cast<size_t>(group.eventClass);
            out[mapAt + bit / 8] = static_cast<uint8_t>(out[mapAt + bit / 8] | 1u << (bit % 8));
        }
    }
    for (const ChannelScore& score : chunk.channels) {
        for (const EventGroup& group : score.groups)
            writeLittle(out, group.events.size(), 4);
    }
    for (const ChannelScore& score : chunk.channels) {
        for (const EventGroup& group : score.groups) {
            // Top byte first, matching readTimePlanes; previous restarts every plane because each
            // plane recomputes the same deltas.
            for (int shift = 24; shift >= 0; shift -= 8) {
                uint32_t previous = 0;
                for (const SongEvent& event : group.events) {
                    const uint32_t tick = static_cast<uint32_t>(event.tick);
                    // Example: ticks 5 and 8 give deltas 5 and 3, written as 00 00, 00 00, 00 00,
                    // 05 03 across the four planes.
                    out.push_back(static_cast<uint8_t>((tick - previous) >> shift));
                    previous = tick;
                }
            }
        }
    }
    // Every group's data planes follow all the time planes, as readDataPlanes expects.
    for (const ChannelScore& score : chunk.channels) {
        for (const EventGroup& group : score.groups) {
            const StoredBytes stored = storedBytes(group.eventClass);
            for (DataField field : stored.fields()) {
                uint8_t previous = 0;
                for (const SongEvent& event : group.events) {
                    // The difference wraps mod 256 and the decoder's running sum undoes it: values
                    // 60, 64, 60 are written as 60, 4, 252.
                    out.push_back(static_cast<uint8_t>(event.*field - previous));
                    previous = event.*field;
                }
            }
        }
    }
    return out;
}

}  // namespace lantern
