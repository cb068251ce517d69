// Any bytes may arrive as a song file: loading either succeeds or throws SongFormatError, and a
// song that loads renders, seeks and changes tempo without a fault.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/song_format_error.h"
#include "song/sequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<lantern::Sequencer> song;
    try {
        song = lantern::Sequencer::load(std::span(data, size));
    } catch (const lantern::SongFormatError&) {
        return 0;
    }
    alignas(16) float out[2 * 1024];
    song->setLoop(true);
    song->render(out, 1024);
    song->setTempo(1.5f);
    song->seek(0.25f);
    song->render(out, 1024);
    std::vector<lantern::EventListEntry> events;
    song->extractEvents(events, 0.0f);
    return 0;
}
