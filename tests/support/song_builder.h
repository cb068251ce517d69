#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/unit.h"
#include "engine/unit_type_table.h"
#include "song/event_chunk.h"
#include "song/sequencer.h"
#include "song/unit_types.h"

namespace lantern::test {

// Assembles a song in code: the score from events, the synthesizer from a unit tree built with
// the engine's own factories. By default a tick lasts one sample (seconds per tick 1/44100),
// which makes ticks and sample times the same numbers.
class SongBuilder {
  public:
    SongBuilder& secondsPerTick(double seconds);
    SongBuilder& tempo(float beatsPerMinute);
    // An event on the channel of its status byte.
    SongBuilder& event(int32_t tick, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);
    // A note on at `tick` and its note off `length` ticks later.
    SongBuilder& note(int channel, int32_t tick, int32_t length, uint8_t key, uint8_t velocity);
    // Lists a channel in the score even though it has no events.
    SongBuilder& channel(int channel);

    EventChunk score() const;

    // The song with a tree whose root is made by `types`' root-mixer factory; `shape` may add
    // units and set parameters before it is written. Every unit of the tree is written.
    std::vector<uint8_t> build(const UnitTypeTable& types = standardUnitTypes(),
                               const std::function<void(Unit& root)>& shape = {}) const;

  private:
    double secondsPerTick_ = 1.0 / 44100.0;
    float tempo_ = 120.0f;
    std::vector<SongEvent> events_[MIDI_CHANNELS];
    bool listed_[MIDI_CHANNELS] = {};
};

// Marks every unit below `root` for writing, as if the tree had been read from a song.
void recordWholeTree(Unit& root);

// The next `frames` frames of the song, interleaved stereo.
std::vector<float> renderFrames(Sequencer& song, int frames);

}  // namespace lantern::test
