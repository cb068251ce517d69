// Any bytes may arrive as a standard MIDI file: reading either succeeds or throws
// MidiFileError, and a score that reads is written back as a MIDI file that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "authoring/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lantern::MidiImport import;
    try {
        import = lantern::readMidiFile(std::span(data, size));
    } catch (const lantern::MidiFileError&) {
        return 0;
    }
    if (!(lantern::readMidiFile(lantern::writeMidiFile(import.score)).score == import.score)) {
        std::fprintf(stderr, "the score written back as a MIDI file reads differently\n");
        std::abort();
    }
    return 0;
}
