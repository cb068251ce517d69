#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "song/event_chunk.h"

namespace lantern {

// A standard MIDI file that cannot be read: what is wrong and at which byte.
class MidiFileError : public std::runtime_error {
  public:
    MidiFileError(int64_t offset, const std::string& problem)
        : std::runtime_error("byte " + std::to_string(offset) + ": " + problem), offset_(offset) {}
    int64_t offset() const { return offset_; }

  private:
    int64_t offset_;
};

struct MidiImport {
    EventChunk score;
    int skippedMetaEvents = 0;  // text, markers, time signatures and the like
    int skippedSystemExclusive = 0;
    // The file changes tempo: its times were converted to a fixed tick of one sample.
    bool convertedTempoMap = false;
    std::vector<std::string> warnings;  // what does not fit the standard but is read all the same
};

// With tempo changes, event times are converted to ticks of this many per second.
constexpr int CONVERTED_TICKS_PER_SECOND = 44100;

// Reads a standard MIDI file of format 0 or 1 (running status, any number of tracks). Channel
// messages become score events; tempo meta events make the timing; other meta events and
// system-exclusive messages are skipped and counted. With one tempo the file's ticks are kept;
// with tempo changes every event is placed at the nearest sample. The header tempo is the
// file's first tempo (120 bpm without one). Throws MidiFileError.
MidiImport readMidiFile(std::span<const uint8_t> bytes);

// Writes a score as a format-1 standard MIDI file with one tempo, so that reading it back keeps
// every tick and gives the same score. What MIDI cannot carry as it is (events of the classes
// that are no channel message, classes and channels present without events, the exact timing,
// ticks below 0) travels in sequencer-specific meta events.
std::vector<uint8_t> writeMidiFile(const EventChunk& score);

}  // namespace lantern
