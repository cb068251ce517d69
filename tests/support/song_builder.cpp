/*
 * Collects MIDI events per channel in the order given; score() sorts each listed channel by tick
 * into an EventChunk, and build() pairs it with a unit tree made by the table's root-mixer
 * factory, optionally shaped by the caller and marked recorded, then serialises both with
 * writeSong.
 */
#include "support/song_builder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/engine_context.h"
#include "engine/unit_writer.h"
#include "song/song_file.h"

namespace lantern::test {

SongBuilder& SongBuilder::secondsPerTick(double seconds) {
    secondsPerTick_ = seconds;
    return *this;
}

SongBuilder& SongBuilder::tempo(float beatsPerMinute) {
    tempo_ = beatsPerMinute;
    return *this;
}

SongBuilder& SongBuilder::event(int32_t tick, uint8_t status, uint8_t data1, uint8_t data2) {
    // The channel comes from the status's low nibble: 0x93 lands on channel 3, which is then
    // listed.
    const int ch = status & 0x0F;
    events_[ch].push_back(SongEvent{status, data1, data2, 0, tick});
    listed_[ch] = true;
    return *this;
}

SongBuilder& SongBuilder::note(int ch, int32_t tick, int32_t length, uint8_t key,
                               uint8_t velocity) {
    event(tick, static_cast<uint8_t>(0x90 | ch), key, velocity);
    // The note off has velocity 0 and falls `length` ticks after the note on.
    return event(tick + length, static_cast<uint8_t>(0x80 | ch), key, 0);
}

SongBuilder& SongBuilder::channel(int ch) {
    listed_[ch] = true;
    return *this;
}

EventChunk SongBuilder::score() const {
    EventChunk chunk;
    chunk.secondsPerTick = secondsPerTick_;
    chunk.tempo = tempo_;
    for (int ch = 0; ch < MIDI_CHANNELS; ++ch) {
        if (!listed_[ch]) continue;
        // A stable sort keeps events at the same tick in the order they were added, such as a note
        // off before a note on that retriggers the key.
        std::vector<SongEvent> sorted = events_[ch];
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; });
        chunk.channels.push_back(ChannelScore::fromEvents(ch, sorted));
    }
    return chunk;
}

std::vector<uint8_t> SongBuilder::build(const UnitTypeTable& types,
                                        const std::function<void(Unit& root)>& shape) const {
    EngineContext context;
    context.tempo = tempo_;
    // The root has no parent and is owned here; a table without a root-mixer factory throws.
    std::unique_ptr<Unit> root(types.createUnit(context, nullptr, TYPE_ROOT_MIXER));
    if (!root) throw std::logic_error("the unit types given have no root mixer");
    if (shape) shape(*root);
    // Descendants are marked so writeUnitTreeChunk writes them; the root itself is not marked
    // here.
    recordWholeTree(*root);
    SongFile file;
    file.score = score();
    file.unitTree = writeUnitTreeChunk(*root, 0);
    return writeSong(file);
}

void recordWholeTree(Unit& root) {
    for (Unit* child = root.firstChild(); child != nullptr; child = child->nextChild()) {
        child->markRecorded();
        recordWholeTree(*child);
    }
}

std::vector<float> renderFrames(Sequencer& song, int frames) {
    // Two floats per frame, left then right.
    std::vector<float> out(2 * static_cast<size_t>(frames));
    song.render(out.data(), frames);
    return out;
}

}  // namespace lantern::test
