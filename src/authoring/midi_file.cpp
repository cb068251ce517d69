/*
 * Reads a standard MIDI file (format 0 or 1) into an EventChunk score, and writes a score out as a
 * format 1 file. parseFile walks the header and every MTrk chunk with bounded ByteReaders,
 * collecting events in file ticks, tempo changes and this program's own sequencer-specific records
 * into a ParsedFile. readMidiFile then merges the events by tick, converts them to score ticks
 * with TickConverter, adjusts same-tick note-offs with ZeroLengthNotes, and assembles one
 * ChannelScore per channel present. writeMidiFile picks an approximate division and tempo, then
 * writes a timing track followed by one track per channel. Own meta events carry the exact timing,
 * whole control changes, system events and empty channels or groups, which readOwnMeta turns back
 * into the same data.
 */
#include "authoring/midi_file.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace lantern {

namespace {

// Standard MIDI file status bytes and meta event types.
constexpr uint8_t META = 0xFF;
constexpr uint8_t META_END_OF_TRACK = 0x2F;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint8_t META_SEQUENCER_SPECIFIC = 0x7F;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;

// Sequencer-specific meta events of this program start with the manufacturer id reserved for
// non-commercial use and two tag bytes, then a kind byte.
constexpr uint8_t OWN_TAG[] = {0x7D, 'L', 'N'};
constexpr uint8_t OWN_EVENT = 'E';    // channel, class, data 1, data 2: a control change stored
                                      // whole (class 11) or a system event (class 15)
constexpr uint8_t OWN_CHANNEL = 'C';  // channel: present in the score even without events
constexpr uint8_t OWN_GROUP = 'G';    // channel, class: present even without events
constexpr uint8_t OWN_TIMING = 'H';   // division, tempo, exact seconds per tick and tempo, and
                                      // the ticks added to every event (a score may start
                                      // before tick 0)
constexpr uint8_t OWN_PAUSE = 'P';    // nothing: carries a delta time too long for one event

// The longest delta time a variable-length number holds.
constexpr uint32_t MAX_DELTA = 0x0FFFFFFF;

// The only two event classes an OWN_EVENT record may carry; channelTrack writes exactly these
// classes that way.
constexpr int WHOLE_CONTROL_CHANGE_CLASS = 11;
constexpr int SYSTEM_CLASS = 15;

// The tempo a file has before any tempo event: 500000 microseconds per quarter, i.e. 120 beats per
// minute.
constexpr uint32_t DEFAULT_MICROSECONDS_PER_QUARTER = 500000;
// The largest score tick; converted ticks outside int32 are rejected.
constexpr int64_t MAX_TICK = std::numeric_limits<int32_t>::max();

// An event as parsed: tick is the file-tick sum of delta times, kept in 64 bits so long tracks
// cannot overflow before conversion.
struct TimedEvent {
    uint64_t tick;
    int channel;
    SongEvent event;
    int exactClass;  // the class of an event from an own meta event, else 0
    // Used to report the file position when the event's converted tick does not fit.
    size_t offset;   // where the event starts in the file
};

struct GroupMarker {
    int channel;
    int eventClass;
};

struct TempoChange {
    uint64_t tick;
    uint32_t microsecondsPerQuarter;
};

// Filled from an OWN_TIMING record; present stays false until one is read, and a later record
// overwrites an earlier one.
struct OwnTiming {
    bool present = false;
    uint16_t division = 0;
    uint32_t microsecondsPerQuarter = 0;
    double secondsPerTick = 0.0;
    float tempo = 0.0f;
    uint32_t tickOffset = 0;
};

struct ParsedFile {
    uint16_t division = 0;
    std::vector<TimedEvent> events;  // track by track, each in file order
    std::vector<TempoChange> tempos;
    OwnTiming timing;
    // One bit per channel marked by OWN_CHANNEL records (and later by group markers).
    uint16_t presentChannels = 0;
    std::vector<GroupMarker> presentGroups;
    int skippedMeta = 0;
    int skippedSysex = 0;
    uint32_t announcedTracks = 0;  // as the header says
    uint32_t tracks = 0;           // as found
};

// Reads forward within [begin, end) of the whole file span. Positions are absolute file offsets,
// so errors report where in the file they occurred.
class ByteReader {
  public:
    ByteReader(std::span<const uint8_t> bytes, size_t begin, size_t end)
        : bytes_(bytes), position_(begin), end_(end) {}

    size_t position() const { return position_; }
    bool atEnd() const { return position_ >= end_; }

    [[noreturn]] void fail(const std::string& problem) const {
        throw MidiFileError(static_cast<int64_t>(position_), problem);
    }
    // Compares the bytes left against count without forming position + count, so a huge count
    // cannot wrap around.
    void need(size_t count, const char* what) const {
        if (end_ - position_ < count) fail(std::string("the file ends inside ") + what);
    }
    uint8_t u8(const char* what) {
        need(1, what);
        return bytes_[position_++];
    }
    uint32_t bigEndian(int count, const char* what) {
        need(static_cast<size_t>(count), what);
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | bytes_[position_++];
        return value;
    }
    // Each byte contributes 7 bits, and a set high bit means another byte follows; four bytes give
    // 28 bits, which is MAX_DELTA. For example, 0x81 0x00 reads as 128.
    uint32_t varlen(const char* what) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = u8(what);
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        fail(std::string("a variable-length number in ") + what + " runs over four bytes");
    }
    // Returns a view into the input span and moves past it.
    std::span<const uint8_t> take(size_t count, const char* what) {
        need(count, what);
        const auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t position_;
    size_t end_;
};

// Program change (0xC) and channel pressure (0xD) carry one data byte; the other channel messages
// carry two. The writer uses this too.
int dataBytesOf(uint8_t status) {
    const int high = status >> 4;
    return high == 0xC || high == 0xD ? 1 : 2;
}

// Big-endian bit pattern, the same order in which timingTrack writes the double.
double readDouble(std::span<const uint8_t> b) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | b[i];
    return std::bit_cast<double>(bits);
}

float readFloat(std::span<const uint8_t> b) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = bits << 8 | b[i];
    return std::bit_cast<float>(bits);
}

// `data` begins with OWN_TAG, followed by the kind byte, which readMeta guarantees exists. check()
// requires the exact body size and, where there is a channel byte, a channel below MIDI_CHANNELS.
void readOwnMeta(std::span<const uint8_t> data, uint64_t tick, size_t at, ParsedFile& file,
                 const ByteReader& reader) {
    const uint8_t kind = data[std::size(OWN_TAG)];
    const auto body = data.subspan(std::size(OWN_TAG) + 1);
    auto check = [&](size_t size, int channelByte) {
        if (body.size() != size || (channelByte >= 0 && body[channelByte] >= MIDI_CHANNELS)) {
            reader.fail("a lantern event record is damaged");
        }
    };
    if (kind == OWN_EVENT) {
        check(4, 0);
        const int eventClass = body[1];
        // A whole control change is rebuilt as a 0xB0 message, so both data bytes must be 7-bit.
        if (eventClass == WHOLE_CONTROL_CHANGE_CLASS && body[2] < 0x80 && body[3] < 0x80) {
            file.events.push_back(
                {tick, body[0], SongEvent{static_cast<uint8_t>(0xB0 | body[0]), body[2], body[3]},
                 eventClass, at});
        } else if (eventClass == SYSTEM_CLASS && body[3] == 0) {
            file.events.push_back({tick, body[0],
                                   SongEvent{static_cast<uint8_t>(0xF0 | body[0]), body[2], 0},
                                   eventClass, at});
        } else {
            reader.fail("a lantern event record is damaged");
        }
    } else if (kind == OWN_PAUSE) {
        check(0, -1);
    } else if (kind == OWN_GROUP) {
        check(2, 0);
        // A group marker must name a class between FIRST_MESSAGE_CLASS and the last event class.
        if (body[1] < FIRST_MESSAGE_CLASS || body[1] >= EVENT_CLASSES) {
            reader.fail("a lantern event record is damaged");
        }
        file.presentGroups.push_back({body[0], body[1]});
    } else if (kind == OWN_CHANNEL) {
        check(1, 0);
        file.presentChannels = static_cast<uint16_t>(file.presentChannels | 1u << body[0]);
    } else if (kind == OWN_TIMING) {
        // 21 bytes: division (2), tempo (3), seconds per tick as a double (8), tempo as a float
        // (4) and tick offset (4), at body offsets 0, 2, 5, 13 and 17.
        check(21, -1);
        file.timing = {
            true,
            static_cast<uint16_t>(body[0] << 8 | body[1]),
            static_cast<uint32_t>(body[2] << 16 | body[3] << 8 | body[4]),
            readDouble(body.subspan(5)),
            readFloat(body.subspan(13)),
            static_cast<uint32_t>(body[17] << 24 | body[18] << 16 | body[19] << 8 | body[20])};
    } else {
        // A record with our tag but an unknown kind is counted as skipped, not treated as an
        // error.
        ++file.skippedMeta;
    }
}

void readMeta(ByteReader& reader, uint64_t tick, ParsedFile& file, bool& endOfTrack) {
    const uint8_t type = reader.u8("a meta event");
    const uint32_t length = reader.varlen("a meta event");
    // Errors inside the meta data are reported at the start of its data, not at the type byte.
    const size_t at = reader.position();
    const auto data = reader.take(length, "a meta event");
    if (type == META_END_OF_TRACK) {
        endOfTrack = true;
    } else if (type == META_TEMPO) {
        if (length != 3)
            throw MidiFileError(static_cast<int64_t>(at), "a tempo event is not 3 bytes long");
        // A 24-bit number of microseconds per quarter note.
        const uint32_t us = static_cast<uint32_t>(data[0] << 16 | data[1] << 8 | data[2]);
        if (us == 0)
            throw MidiFileError(static_cast<int64_t>(at),
                                "a tempo event sets 0 microseconds per beat");
        file.tempos.push_back({tick, us});
    } else if (type == META_SEQUENCER_SPECIFIC && length > std::size(OWN_TAG) &&
               std::equal(std::begin(OWN_TAG), std::end(OWN_TAG), data.begin())) {
        readOwnMeta(data, tick, at, file, reader);
    } else {
        ++file.skippedMeta;
    }
}

// Reads events until the track's bytes run out or an end-of-track meta event appears; bytes after
// it are ignored, because parseFile skips the whole chunk anyway. A leading data byte reuses the
// last channel status (running status). Meta and system-exclusive events cancel running status.
void readTrack(ByteReader& reader, ParsedFile& file) {
    uint64_t tick = 0;
    uint8_t runningStatus = 0;
    bool endOfTrack = false;
    while (!reader.atEnd() && !endOfTrack) {
        // The tick accumulates across all events, including meta and skipped sysex, so later
        // events keep their times.
        tick += reader.varlen("an event's delta time");
        const size_t at = reader.position();
        uint8_t status = reader.u8("an event");
        uint8_t d1;
        if (status < 0x80) {
            if (runningStatus == 0) {
                throw MidiFileError(static_cast<int64_t>(at),
                                    "a data byte where an event's status byte is expected");
            }
            d1 = status;
            status = runningStatus;
        } else if (status < 0xF0) {
            runningStatus = status;
            d1 = reader.u8("an event");
        } else if (status == META) {
            runningStatus = 0;
            readMeta(reader, tick, file, endOfTrack);
            continue;
        } else if (status == SYSEX || status == SYSEX_ESCAPE) {
            runningStatus = 0;
            // System-exclusive data is skipped by its length and only counted.
            reader.take(reader.varlen("a system-exclusive message"), "a system-exclusive message");
            ++file.skippedSysex;
            continue;
        } else {
            // Any other system status (0xF1..0xFE apart from meta) is rejected.
            throw MidiFileError(static_cast<int64_t>(at),
                                "status byte " + std::to_string(status) +
                                    " is not allowed in a standard MIDI file");
        }
        const uint8_t d2 = dataBytesOf(status) == 2 ? reader.u8("an event") : 0;
        // With running status, d1 is already below 0x80; this check catches data bytes after an
        // explicit status.
        if (d1 >= 0x80 || d2 >= 0x80) {
            throw MidiFileError(static_cast<int64_t>(reader.position() - 1),
                                "a channel message has a data byte above 127");
        }
        // The channel is the status's low nibble; exactClass 0 marks an ordinary channel message.
        file.events.push_back({tick, status & 0x0F, SongEvent{status, d1, d2}, 0, at});
    }
}

// Validates the header, then reads each chunk. Only MTrk chunks are parsed, each by a reader
// bounded to its own length; other chunk types are skipped.
ParsedFile parseFile(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes, 0, bytes.size());
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
        reader.fail("this is not a standard MIDI file (it does not start with \"MThd\")");
    }
    reader.take(4, "the header");
    const uint32_t headerLength = reader.bigEndian(4, "the header");
    if (headerLength < 6) reader.fail("the header is shorter than 6 bytes");
    // A header may be longer than 6 bytes; the extra bytes are skipped once the known fields are
    // read.
    const size_t headerEnd = reader.position() + headerLength;
    const size_t formatAt = reader.position();
    const uint32_t format = reader.bigEndian(2, "the header");
    ParsedFile file;
    file.announcedTracks = reader.bigEndian(2, "the header");
    file.division = static_cast<uint16_t>(reader.bigEndian(2, "the header"));
    if (format > 1) {
        throw MidiFileError(static_cast<int64_t>(formatAt),
                            "format " + std::to_string(format) +
                                " is not supported; save the file as format 0 or 1");
    }
    if (file.division == 0) reader.fail("the header gives 0 ticks per beat");
    reader.take(headerEnd - reader.position(), "the header");

    while (!reader.atEnd()) {
        const auto id = reader.take(4, "a chunk header");
        const uint32_t length = reader.bigEndian(4, "a chunk header");
        // Checked before the track reader is made, so begin + length is inside the file.
        reader.need(length, "a chunk");
        const size_t begin = reader.position();
        if (std::memcmp(id.data(), "MTrk", 4) == 0) {
            ByteReader track(bytes, begin, begin + length);
            readTrack(track, file);
            ++file.tracks;
        }
        // Skips the whole chunk whatever the track reader consumed, so the next chunk header is
        // found even after an early end-of-track.
        reader.take(length, "a chunk");
    }
    return file;
}

// Converts file ticks into score ticks and sets the score's timing.
class TickConverter {
  public:
    // Has three cases. SMPTE division gives a fixed seconds-per-tick with ticks passed through. A
    // constant tempo gives seconds-per-tick from tempo and division, replaced by the own timing
    // when it matches. A changing tempo converts every tick to the fixed rate
    // CONVERTED_TICKS_PER_SECOND through constant-tempo segments.
    TickConverter(const ParsedFile& file, MidiImport& result) {
        std::vector<TempoChange> tempos = file.tempos;
        // The stable sort keeps the merged track order of tempo changes that share a tick.
        std::stable_sort(
            tempos.begin(), tempos.end(),
            [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
        const uint32_t first = tempos.empty() ? DEFAULT_MICROSECONDS_PER_QUARTER
                                              : tempos.front().microsecondsPerQuarter;
        // Taken from the earliest tempo event; for example, 500000 gives 120.
        result.score.tempo = static_cast<float>(60e6 / first);

        if (file.division & 0x8000) {
            // Frames per second and ticks per frame: time does not depend on the tempo.
            const int fps = -static_cast<int8_t>(file.division >> 8);
            const int ticksPerFrame = file.division & 0xFF;
            // 29 stands for 29.97 fps, i.e. 30000/1001.
            const double rate = fps == 29 ? 30000.0 / 1001.0 : fps;
            if (ticksPerFrame == 0 || (fps != 24 && fps != 25 && fps != 29 && fps != 30)) {
                // 12 is the division field's offset in the file: 4 id, 4 length, 2 format and 2
                // track-count bytes precede it.
                throw MidiFileError(12, "the header's time division is not valid");
            }
            result.score.secondsPerTick = 1.0 / (rate * ticksPerFrame);
            return;
        }

        // The tempo in force at tick 0, and whether it ever changes.
        uint32_t initial = DEFAULT_MICROSECONDS_PER_QUARTER;
        for (const TempoChange& t : tempos) {
            // When several tempos sit at tick 0, the last in sorted order wins.
            if (t.tick == 0) initial = t.microsecondsPerQuarter;
        }
        const bool changes = std::any_of(tempos.begin(), tempos.end(), [&](const TempoChange& t) {
            return t.microsecondsPerQuarter != initial;
        });
        if (!changes) {
            // For example, 500000 µs per quarter at division 96 gives 0.5 / 96 ≈ 0.0052 s per
            // tick.
            result.score.secondsPerTick = initial / 1e6 / file.division;
            const OwnTiming& own = file.timing;
            // The exact timing is used only when the header still matches it, i.e. the file kept
            // the division and tempo it was written with.
            if (own.present && own.division == file.division &&
                own.microsecondsPerQuarter == initial) {
                result.score.secondsPerTick = own.secondsPerTick;
                result.score.tempo = own.tempo;
                tickOffset_ = own.tickOffset;
            }
            return;
        }
        result.convertedTempoMap = true;
        result.score.secondsPerTick = 1.0 / CONVERTED_TICKS_PER_SECOND;
        division_ = file.division;
        // The first segment starts at tick 0 with the tick-0 tempo, so convert() always finds a
        // segment at or before any tick.
        segments_.push_back({0, initial, 0});
        for (const TempoChange& t : tempos) {
            if (t.tick == 0) continue;
            const Segment& last = segments_.back();
            // start sums ticks times microseconds per quarter. With division 96, 500000 for 96
            // ticks then 250000, tick 192 gives 96·500000 + 96·250000 = 72e6, and 72e6 / 1e6 / 96
            // = 0.75 s.
            const long double start =
                last.start + static_cast<long double>(t.tick - last.tick) * last.microseconds;
            segments_.push_back({t.tick, t.microsecondsPerQuarter, start});
        }
    }

    // The score tick of the event; throws when it does not fit.
    int32_t convert(const TimedEvent& e) const {
        // tickOffset_ is non-zero only on the constant-tempo path; with segments the result is
        // recomputed below.
        int64_t result = static_cast<int64_t>(e.tick) - tickOffset_;
        if (!segments_.empty()) {
            // upper_bound finds the first segment starting after the tick, and the one before it
            // covers the tick. With several segments at one tick, the last of them is taken.
            const auto after =
                std::upper_bound(segments_.begin(), segments_.end(), e.tick,
                                 [](uint64_t tick, const Segment& s) { return tick < s.tick; });
            const Segment& s = *(after - 1);
            const long double quarterMicroseconds =
                s.start + static_cast<long double>(e.tick - s.tick) * s.microseconds;
            const long double seconds = quarterMicroseconds / 1e6L / division_;
            result = std::llround(seconds * CONVERTED_TICKS_PER_SECOND);
        }
        // The range check is made in 64 bits, before narrowing to the score's int32 ticks.
        if (result > MAX_TICK || result < std::numeric_limits<int32_t>::min()) {
            throw MidiFileError(static_cast<int64_t>(e.offset),
                                "this event lies beyond the longest time a song can hold");
        }
        return static_cast<int32_t>(result);
    }

  private:
    // A stretch of constant tempo, with the beat-microseconds before it.
    struct Segment {
        uint64_t tick;
        uint32_t microseconds;
        long double start;
    };

    uint16_t division_ = 0;
    int64_t tickOffset_ = 0;
    std::vector<Segment> segments_;
};

// A note-off stored as note-off would be delivered before a note-on of the same tick, however
// they were ordered in the file; one that ends a note begun in the same tick therefore becomes
// a note-on with velocity 0, which the instruments treat alike and which keeps its place.
class ZeroLengthNotes {
  public:
    // Keeps, per channel, the keys started in the current tick, reset when the tick moves on.
    // Events must arrive in tick order per channel, which readMidiFile's sort ensures.
    void adjust(int channel, SongEvent& e) {
        if (e.tick != tick_[channel]) {
            started_[channel].reset();
            tick_[channel] = e.tick;
        }
        const int high = e.status >> 4;
        if (high == 0x9 && e.data2 > 0) started_[channel].set(e.data1);
        // Only a note-off for a key started in the same tick and channel is rewritten; others stay
        // note-offs.
        if (high == 0x8 && started_[channel].test(e.data1)) {
            e.status = static_cast<uint8_t>(0x90 | channel);
            e.data2 = 0;
        }
    }

  private:
    std::array<int32_t, MIDI_CHANNELS> tick_{};
    std::array<std::bitset<128>, MIDI_CHANNELS> started_{};
};

// One channel's score from its channel messages, its exactly kept events and the classes
// marked present.
ChannelScore assembleChannel(int channel, const std::vector<SongEvent>& messages,
                             const std::map<int, std::vector<SongEvent>>& exact,
                             const std::vector<GroupMarker>& markers) {
    // Appends the exactly kept groups and adds an empty group for each marker of this channel
    // whose class is still missing, then sorts the groups by class.
    ChannelScore score = ChannelScore::fromEvents(channel, messages);
    for (const auto& [eventClass, events] : exact)
        score.groups.push_back(EventGroup{eventClass, events});
    for (const GroupMarker& marker : markers) {
        const bool known =
            std::any_of(score.groups.begin(), score.groups.end(),
                        [&](const EventGroup& g) { return g.eventClass == marker.eventClass; });
        if (marker.channel == channel && !known)
            score.groups.push_back(EventGroup{marker.eventClass, {}});
    }
    std::sort(score.groups.begin(), score.groups.end(),
              [](const EventGroup& a, const EventGroup& b) { return a.eventClass < b.eventClass; });
    return score;
}

}  // namespace

MidiImport readMidiFile(std::span<const uint8_t> bytes) {
    ParsedFile file = parseFile(bytes);
    MidiImport result;
    result.skippedMetaEvents = file.skippedMeta;
    result.skippedSystemExclusive = file.skippedSysex;
    // Every track chunk found is played, whatever the header says.
    if (file.announcedTracks != file.tracks) {
        result.warnings.push_back("the header announces " + std::to_string(file.announcedTracks) +
                                  " tracks, but the file holds " + std::to_string(file.tracks) +
                                  "; all " + std::to_string(file.tracks) + " are read");
    }
    const TickConverter converter(file, result);

    // A stable sort by file tick merges the tracks; events with equal ticks stay in track order,
    // then in file order.
    std::stable_sort(file.events.begin(), file.events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    std::array<std::vector<SongEvent>, MIDI_CHANNELS> messages;
    std::array<std::map<int, std::vector<SongEvent>>, MIDI_CHANNELS> exact;
    ZeroLengthNotes zeroLength;
    for (const TimedEvent& timed : file.events) {
        SongEvent e = timed.event;
        e.tick = converter.convert(timed);
        // Exactly kept events go to their own class and bypass ZeroLengthNotes.
        if (timed.exactClass != 0) {
            exact[timed.channel][timed.exactClass].push_back(e);
        } else {
            zeroLength.adjust(timed.channel, e);
            messages[timed.channel].push_back(e);
        }
    }
    // A group marker also makes its channel present.
    for (const GroupMarker& marker : file.presentGroups)
        file.presentChannels = static_cast<uint16_t>(file.presentChannels | 1u << marker.channel);
    for (int ch = 0; ch < MIDI_CHANNELS; ++ch) {
        // A channel appears if it was marked or has any event, so channels are listed in ascending
        // order.
        const bool present =
            (file.presentChannels >> ch & 1) || !messages[ch].empty() || !exact[ch].empty();
        if (present) {
            result.score.channels.push_back(
                assembleChannel(ch, messages[ch], exact[ch], file.presentGroups));
        }
    }
    return result;
}

// ---- writing --------------------------------------------------------------------------------

namespace {

class ByteWriter {
  public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void bigEndian(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; --i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Writes 7-bit groups, most significant first, with the high bit set on all but the last; for
    // example, 128 becomes 0x81 0x00. Five groups cover any 32-bit value.
    void varlen(uint32_t v) {
        uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = v & 0x7F;
            v >>= 7;
        } while (v != 0);
        while (n > 1)
            u8(groups[--n] | 0x80);
        u8(groups[0]);
    }
    void append(std::span<const uint8_t> data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
    }

    std::vector<uint8_t> bytes;
};

void writeOwnMeta(ByteWriter& track, uint8_t kind, std::span<const uint8_t> body) {
    track.u8(META);
    track.u8(META_SEQUENCER_SPECIFIC);
    // The length covers tag, kind byte and body, matching what readMeta and readOwnMeta expect.
    track.varlen(static_cast<uint32_t>(std::size(OWN_TAG) + 1 + body.size()));
    track.append(OWN_TAG);
    track.u8(kind);
    track.append(body);
}

void endTrack(ByteWriter& track) {
    track.varlen(0);
    track.u8(META);
    track.u8(META_END_OF_TRACK);
    track.u8(0);
}

// Division and tempo close to the score's timing, so that other programs play the file at about
// the right speed; the exact values travel in an own meta event.
void chooseTiming(const EventChunk& score, uint16_t& division, uint32_t& microseconds) {
    division = 96;
    microseconds = DEFAULT_MICROSECONDS_PER_QUARTER;
    const double spt = score.secondsPerTick;
    // Falls back to division 96 at 500000 µs when seconds per tick is not in (0, 1), which
    // includes NaN.
    if (!(spt > 0 && spt < 1)) return;
    const double target =
        score.tempo > 0 && std::isfinite(score.tempo) ? 60e6 / score.tempo : microseconds;
    // The division is the number of ticks in one quarter at the score's tempo, and microseconds is
    // then recomputed from it. For example, spt 0.001 at tempo 120 gives target 500000, division
    // 500 and microseconds 500000. Capping at 32767 keeps the division's high (SMPTE) bit clear,
    // and the microseconds clamp fits 3 bytes.
    division = static_cast<uint16_t>(std::clamp(std::round(target / (spt * 1e6)), 1.0, 32767.0));
    microseconds =
        static_cast<uint32_t>(std::clamp(std::round(spt * 1e6 * division), 1.0, 16777215.0));
}

// A single tempo event at tick 0, then the OWN_TIMING record laid out in the order readOwnMeta
// reads it. Because the file has one tempo, reading it takes TickConverter's constant-tempo path.
std::vector<uint8_t> timingTrack(const EventChunk& score, uint16_t division, uint32_t microseconds,
                                 uint32_t tickOffset) {
    ByteWriter track;
    track.varlen(0);
    track.u8(META);
    track.u8(META_TEMPO);
    track.u8(3);
    track.bigEndian(microseconds, 3);
    ByteWriter body;
    body.bigEndian(division, 2);
    body.bigEndian(microseconds, 3);
    const uint64_t sptBits = std::bit_cast<uint64_t>(score.secondsPerTick);
    // The double is written as its high 32 bits, then its low 32 bits.
    body.bigEndian(static_cast<uint32_t>(sptBits >> 32), 4);
    body.bigEndian(static_cast<uint32_t>(sptBits), 4);
    body.bigEndian(std::bit_cast<uint32_t>(score.tempo), 4);
    body.bigEndian(tickOffset, 4);
    track.varlen(0);
    writeOwnMeta(track, OWN_TIMING, body.bytes);
    endTrack(track);
    return track.bytes;
}

struct ClassedEvent {
    int eventClass;
    SongEvent event;
};

// The channel's events in delivery order, each with its class.
std::vector<ClassedEvent> deliveryOrder(const ChannelScore& channel) {
    std::vector<ClassedEvent> events;
    for (const EventGroup& group : channel.groups) {
        for (const SongEvent& e : group.events)
            events.push_back({group.eventClass, e});
    }
    std::stable_sort(
        events.begin(), events.end(),
        [](const ClassedEvent& a, const ClassedEvent& b) { return a.event.tick < b.event.tick; });
    return events;
}

std::vector<uint8_t> channelTrack(const ChannelScore& channel, uint32_t tickOffset) {
    ByteWriter track;
    const uint8_t ch = static_cast<uint8_t>(channel.channel);
    // A channel with no groups would leave no trace in the file, so a marker keeps it present.
    if (channel.groups.empty()) {
        track.varlen(0);
        const uint8_t body[] = {ch};
        writeOwnMeta(track, OWN_CHANNEL, body);
    }
    for (const EventGroup& group : channel.groups) {
        // An empty group is written as a marker at tick 0, before any event, since previous starts
        // at 0.
        if (!group.events.empty()) continue;
        track.varlen(0);
        const uint8_t body[] = {ch, static_cast<uint8_t>(group.eventClass)};
        writeOwnMeta(track, OWN_GROUP, body);
    }
    uint32_t previous = 0;
    for (const auto& [eventClass, e] : deliveryOrder(channel)) {
        // The offset lifts negative ticks to 0 or above, so the deltas are never negative.
        const uint32_t tick = static_cast<uint32_t>(e.tick) + tickOffset;
        uint32_t delta = tick - previous;
        // Deltas too long for one number are split across pause records. For example, MAX_DELTA +
        // 5 becomes one pause with MAX_DELTA, then the event with delta 5.
        for (; delta > MAX_DELTA; delta -= MAX_DELTA) {
            track.varlen(MAX_DELTA);
            writeOwnMeta(track, OWN_PAUSE, {});
        }
        track.varlen(delta);
        previous = tick;
        if (eventClass == WHOLE_CONTROL_CHANGE_CLASS || eventClass == SYSTEM_CLASS) {
            const uint8_t body[] = {ch, static_cast<uint8_t>(eventClass), e.data1, e.data2};
            writeOwnMeta(track, OWN_EVENT, body);
        } else {
            // Each message is written with its full status, without running status.
            track.u8(e.status);
            track.u8(e.data1);
            if (dataBytesOf(e.status) == 2) track.u8(e.data2);
        }
    }
    endTrack(track);
    return track.bytes;
}

}  // namespace

std::vector<uint8_t> writeMidiFile(const EventChunk& score) {
    uint16_t division;
    uint32_t microseconds;
    chooseTiming(score, division, microseconds);

    // A score whose ticks run below 0 is written from its first tick on.
    int32_t first = 0;
    for (const ChannelScore& channel : score.channels) {
        for (const EventGroup& group : channel.groups) {
            for (const SongEvent& e : group.events)
                first = std::min(first, e.tick);
        }
    }
    // first is at most 0, so the offset is at least 0. For example, a first tick of -10 gives
    // offset 10, and the reader subtracts it again through the own timing.
    const uint32_t tickOffset = static_cast<uint32_t>(-static_cast<int64_t>(first));

    std::vector<std::vector<uint8_t>> tracks;
    tracks.push_back(timingTrack(score, division, microseconds, tickOffset));
    for (const ChannelScore& channel : score.channels)
        tracks.push_back(channelTrack(channel, tickOffset));

    ByteWriter file;
    file.append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("MThd"), 4));
    file.bigEndian(6, 4);
    // Format 1; the track count includes the timing track and must fit 16 bits.
    file.bigEndian(1, 2);
    file.bigEndian(static_cast<uint32_t>(tracks.size()), 2);
    file.bigEndian(division, 2);
    for (const auto& track : tracks) {
        file.append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("MTrk"), 4));
        file.bigEndian(static_cast<uint32_t>(track.size()), 4);
        file.append(track);
    }
    return file.bytes;
}

}  // namespace lantern
