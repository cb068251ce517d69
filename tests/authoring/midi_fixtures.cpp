/*
 * Assembles standard MIDI file bytes for tests and defines the fixtures that use them. A MidiBytes
 * collects one track's events: event, meta and raw append to a private byte vector, and each delta
 * time goes through varlen. The static file() then wraps any number of such tracks in an MThd
 * header and MTrk chunks. The two fixtures build tracks by chaining these calls, ending each with
 * endOfTrack. They also supply, for the tempo fixture, the seconds that a reader should compute.
 */
#include "midi_fixtures.h"

#include <cstddef>

namespace lantern::test {

MidiBytes& MidiBytes::event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
    // The delta comes first, then the bytes exactly as given, so a caller may leave out the status
    // byte to test running status.
    varlen(delta);
    bytes_.insert(bytes_.end(), bytes);
    return *this;
}

MidiBytes& MidiBytes::meta(uint32_t delta, uint8_t type, std::initializer_list<uint8_t> data) {
    varlen(delta);
    bytes_.push_back(0xFF);
    bytes_.push_back(type);
    // The length of the meta data is itself written as a variable-length number, for example 3 for
    // a tempo.
    varlen(static_cast<uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data);
    return *this;
}

MidiBytes& MidiBytes::raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
}

void MidiBytes::varlen(uint32_t value) {
    // Groups of seven bits are gathered low group first and each is inserted at the front, so the
    // most significant group ends up first.
    std::vector<uint8_t> groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    // Every group but the last gets the continuation bit, so 200 becomes 0x81 0x48 and 480 becomes
    // 0x83 0x60. Zero still yields a single 0x00, because the do loop always runs once.
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    bytes_.insert(bytes_.end(), groups.begin(), groups.end());
}

std::vector<uint8_t> MidiBytes::file(int format, uint16_t division,
                                     const std::vector<MidiBytes>& tracks) {
    // Writes big-endian, with the high byte first; a value above 16 bits loses its upper bits.
    auto u16 = [](std::vector<uint8_t>& out, uint32_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    auto u32 = [&](std::vector<uint8_t>& out, uint32_t v) {
        u16(out, v >> 16);
        u16(out, v & 0xFFFF);
    };
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    // The header chunk's length is always 6: format, track count and division, two bytes each.
    u32(out, 6);
    u16(out, static_cast<uint32_t>(format));
    u16(out, static_cast<uint32_t>(tracks.size()));
    u16(out, division);
    for (const MidiBytes& track : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // Each track chunk's length is the byte count of its events, written as 32 bits.
        u32(out, static_cast<uint32_t>(track.bytes_.size()));
        out.insert(out.end(), track.bytes_.begin(), track.bytes_.end());
    }
    return out;
}

std::vector<uint8_t> formatZeroFixture() {
    MidiBytes track;
    track.meta(0, 0x03, {'k', 'e', 'y', 's'})
        .meta(0, 0x58, {4, 2, 24, 8})
        .meta(0, 0x51, {0x09, 0x27, 0xC0})  // 600000 microseconds per beat: 100 bpm
        .event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .event(0, {0xB0, 7, 90})
        .event(0, {0xC0, 5})
        .event(0, {0x90, 60, 100})
        .event(240, {64, 90})  // running status: note on
        .event(240, {0x80, 60, 64})
        .event(0, {0x90, 64, 0})
        .event(0, {0xB0, 1, 0})
        .event(0, {74, 127})  // running status: controller
        .event(0, {0xE0, 0, 64})
        .event(240, {0xD0, 50})
        .event(240, {0xA1, 60, 33})
        .endOfTrack();
    return MidiBytes::file(0, 480, {track});
}

std::vector<uint8_t> tempoChangeFixture() {
    MidiBytes tempo;
    tempo.meta(0, 0x51, {0x07, 0xA1, 0x20}).endOfTrack();  // 500000: 120 bpm
    MidiBytes notes;
    notes.event(0, {0x92, 60, 100})
        .event(480, {0x82, 60, 0})
        .meta(480, 0x51, {0x03, 0xD0, 0x90})  // 250000: 240 bpm from tick 960
        .event(0, {0x92, 62, 100})
        .event(240, {62, 0})  // running status
        .event(240, {0x92, 64, 90})
        .event(560, {0xB2, 1, 127})
        .event(0, {0xE2, 0, 80})
        .endOfTrack();
    return MidiBytes::file(1, 480, {tempo, notes});
}

const std::vector<double>& tempoChangeFixtureTimes() {
    // At 120 bpm, 480 ticks take 0.5 s, so tick 480 lies at 0.5 and tick 960 at 1.0. After that
    // the tempo is 240 bpm, or 0.25 s per beat, so each 240 ticks adds 0.125: that gives 1.125 and
    // 1.25. The final 560 ticks add 560/480*0.25, and the controller and pitch bend share that
    // time.
    static const std::vector<double> times = {
        0.0, 0.5, 1.0, 1.125, 1.25, 1.25 + 560.0 / 480 * 0.25, 1.25 + 560.0 / 480 * 0.25};
    return times;
}

}  // namespace lantern::test
