#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lantern::test {

// Builds standard MIDI files byte by byte.
class MidiBytes {
  public:
    // A delta time and an event's bytes (status optional: running status).
    MidiBytes& event(uint32_t delta, std::initializer_list<uint8_t> bytes);
    MidiBytes& meta(uint32_t delta, uint8_t type, std::initializer_list<uint8_t> data);
    MidiBytes& endOfTrack() { return meta(0, 0x2F, {}); }
    // Bytes as they are, for malformed tracks.
    MidiBytes& raw(std::initializer_list<uint8_t> bytes);

    // Header and track chunks around the tracks' bytes.
    static std::vector<uint8_t> file(int format, uint16_t division,
                                     const std::vector<MidiBytes>& tracks);

  private:
    void varlen(uint32_t value);
    std::vector<uint8_t> bytes_;
};

// Format 0, 480 ticks per beat at 100 bpm, running status, meta events and a system-exclusive
// message, notes, a note-on with velocity 0, controllers, pitch bend, program change, channel
// and key pressure on MIDI channels 0 and 1.
std::vector<uint8_t> formatZeroFixture();

// Format 1 at 480 ticks per beat: 120 bpm, then 240 bpm from tick 960 (the change sits in the
// second track); six note events on MIDI channel 2.
std::vector<uint8_t> tempoChangeFixture();
// The seconds at which the fixture's six events lie.
const std::vector<double>& tempoChangeFixtureTimes();

}  // namespace lantern::test
