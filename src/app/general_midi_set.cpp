/*
 * Supplies the General MIDI set that standard MIDI files are compiled with. That set is either the
 * file given by --set or the program's own set, which is kept xz-compressed and unpacked on each
 * load. chosenSet holds the --set value for the whole run, and addSetOption binds each command's
 * --set to it. compileMidiFile loads the set and then compiles the MIDI file with it. Patch errors
 * are turned into CommandFailure messages prefixed by the set's path, or by a name for the
 * built-in set.
 */
#include "app/general_midi_set.h"

#include <algorithm>
#include <cctype>

#include <lzma.h>

#include "app/builtin_song.h"
#include "app/command_failure.h"
#include "app/open_song.h"
#include "authoring/general_midi.h"

namespace lantern::app {

namespace {

// The set file of this run, from --set; empty for the program's own set.
std::string& chosenSet() {
    // One string per process, so every command that calls addSetOption writes the same value.
    static std::string path;
    return path;
}

// The program's own set, as the patch text the build compressed.
std::string unpackedBuiltinSet() {
    const std::span<const uint8_t> packed = builtinGeneralMidiSet();
    lzma_stream stream = LZMA_STREAM_INIT;
    // No memory limit and no decoder flags. A failed start is reported as out of memory.
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK)
        throw CommandFailure("out of memory while unpacking the program's General MIDI set");
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    std::string text;
    lzma_ret result = LZMA_OK;
    // Decodes in 16 KiB chunks, appending whatever each call produced, until liblzma returns
    // anything other than LZMA_OK. Only LZMA_STREAM_END counts as a complete set.
    while (result == LZMA_OK) {
        uint8_t chunk[16384];
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = lzma_code(&stream, LZMA_FINISH);
        text.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
    }
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
        throw CommandFailure("the program's General MIDI set is damaged (xz error " +
                             std::to_string(static_cast<int>(result)) + ")");
    return text;
}

Json loadSet() {
    const std::string& path = chosenSet();
    try {
        if (path.empty()) return parsePatchText(unpackedBuiltinSet());
        const std::vector<uint8_t> text = readWholeFile(path);
        return parsePatchText(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const PatchError& e) {
        throw CommandFailure((path.empty() ? "the program's General MIDI set" : path) + ": " +
                             e.what());
    }
}

}  // namespace

bool isMidiFile(const std::string& song) {
    std::string lower = song;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The test is case-insensitive, so "Song.MID" counts as a MIDI file while "song.mid.json" does
    // not.
    for (const char* suffix : {".mid", ".midi"}) {
        const std::string s = suffix;
        if (lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0)
            return true;
    }
    return false;
}

void addSetOption(CLI::App& command) {
    command.add_option("--set", chosenSet(),
                       "The General MIDI set a standard MIDI file plays with (a patch .json); by "
                       "default the program's own");
}

CompiledSong compileMidiFile(const std::string& path) {
    // The set is loaded before the MIDI file is read, so a bad set is reported first.
    const Json set = loadSet();
    const std::vector<uint8_t> midi = readWholeFile(path);
    try {
        return compileGeneralMidi(midi, path, set);
    } catch (const InputFileError& e) {
        throw CommandFailure(e.what());
    } catch (const PatchError& e) {
        throw CommandFailure(
            (chosenSet().empty() ? "the program's General MIDI set" : chosenSet()) + ": " +
            e.what());
    }
}

}  // namespace lantern::app
