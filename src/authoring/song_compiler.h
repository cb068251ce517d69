#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "authoring/patch_json.h"
#include "song/event_chunk.h"

namespace lantern {

struct MidiImport;

// A file the patch names (its score) that cannot be read or is not a standard MIDI file; the
// message names that file rather than the patch.
class InputFileError : public PatchError {
  public:
    using PatchError::PatchError;
};

struct CompiledSong {
    std::vector<uint8_t> bytes;  // the song: event chunk, then unit-tree chunk
    std::string title;           // the patch's "title" and "artist", or empty (the song file
    std::string artist;          // has no place for them)
    std::string scoreFile;       // the MIDI file read, or empty
    size_t eventCount = 0;
    size_t channelCount = 0;  // MIDI channels in the score
    int skippedMetaEvents = 0;
    int skippedSystemExclusive = 0;
    bool convertedTempoMap = false;
    std::vector<std::string> warnings;  // one line each, naming the file
    // MIDI channels of the score that no channel strip with an instrument hears: their notes
    // would be silent.
    std::vector<int> silentChannels;
};

// Compiles a patch into a song. The score is `scoreFile` when given, else the patch's "score"
// (a path relative to `patchFolder`), else none. The song header's tempo is the score's first
// tempo unless the patch sets "tempo". The result is checked by loading it as a player would.
// Throws PatchError for anything wrong in the patch or the score.
CompiledSong compilePatch(const Json& patch, const std::filesystem::path& patchFolder,
                          const std::optional<std::filesystem::path>& scoreFile = {});
// The same for a score already read from the MIDI file `scoreFile`.
CompiledSong compilePatchWithScore(const Json& patch, MidiImport import,
                                   const std::string& scoreFile);
// The same for a patch file.
CompiledSong compilePatchFile(const std::filesystem::path& patchFile,
                              const std::optional<std::filesystem::path>& scoreFile = {});

struct DecompiledSong {
    Json patch;  // without a score: see withScore
    EventChunk score;
};

// A song as a patch and its score. The patch carries the tempo, and the timing when the song
// has no score. With its score attached (withScore), `build` gives the song back byte for byte.
// Throws SongFormatError for a damaged song and PatchError for one that has no patch form.
DecompiledSong decompileSong(std::span<const uint8_t> song);

// The patch naming `scoreReference` (a path relative to the patch) as its score.
Json withScore(const Json& patch, const std::string& scoreReference);

// Patches and scores are far smaller than this; more means the wrong file.
constexpr size_t MAX_INPUT_FILE_BYTES = size_t{256} << 20;

// The whole file (or pipe); throws InputFileError naming it when it cannot be read or holds
// more than MAX_INPUT_FILE_BYTES.
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path, const char* what);

}  // namespace lantern
