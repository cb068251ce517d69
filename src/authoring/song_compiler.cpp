#include "authoring/song_compiler.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "authoring/midi_file.h"
#include "authoring/patch_builder.h"
#include "authoring/patch_writer.h"
#include "engine/engine_context.h"
#include "engine/song_format_error.h"
#include "engine/unit.h"
#include "engine/unit_writer.h"
#include "mixer/channel_unit.h"
#include "mixer/root_mixer.h"
#include "song/sequencer.h"

namespace lantern {

namespace {

// Timing of a song without a score: one tick per sample.
constexpr double DEFAULT_SECONDS_PER_TICK = 1.0 / 44100.0;
constexpr float DEFAULT_TEMPO = 120.0f;

// Copies the import's counters and warnings into the result, prefixing each warning with the file
// name, then moves the score out.
EventChunk takeScore(MidiImport import, const std::string& scoreFile, CompiledSong& result) {
    result.scoreFile = scoreFile;
    result.skippedMetaEvents = import.skippedMetaEvents;
    result.skippedSystemExclusive = import.skippedSystemExclusive;
    result.convertedTempoMap = import.convertedTempoMap;
    for (const std::string& warning : import.warnings)
        result.warnings.push_back(scoreFile + ": " + warning);
    return std::move(import.score);
}

// MIDI parse errors are rethrown as InputFileError naming the file.
EventChunk readScore(const std::filesystem::path& path, CompiledSong& result) {
    const std::vector<uint8_t> bytes = readFileBytes(path, "score file");
    try {
        return takeScore(readMidiFile(bytes), path.string(), result);
    } catch (const MidiFileError& e) {
        throw InputFileError(path.string(), e.what());
    }
}

// A caller's score file wins over the patch's "score" reference, which is resolved against the
// patch folder. Any score forbids seconds_per_tick. Without one, zero timing is accepted; a
// negative value is refused, and so is one whose value times 44100 is not finite.
EventChunk scoreOf(const Json& patch, const std::filesystem::path& patchFolder,
                   const std::optional<std::filesystem::path>& scoreFile, CompiledSong& result) {
    const Json* reference = member(patch, "score");
    const Json* timing = member(patch, "seconds_per_tick");
    if (scoreFile || reference != nullptr) {
        if (timing != nullptr) {
            throw PatchError("seconds_per_tick",
                             "the score sets the timing; seconds_per_tick is "
                             "only for a patch without a score");
        }
        return readScore(scoreFile ? *scoreFile : patchFolder / asString(*reference, "score"),
                         result);
    }
    EventChunk empty;
    empty.secondsPerTick = DEFAULT_SECONDS_PER_TICK;
    empty.tempo = DEFAULT_TEMPO;
    if (timing != nullptr) {
        empty.secondsPerTick = asNumber(*timing, "seconds_per_tick");
        if (empty.secondsPerTick < 0) {
            throw PatchError("seconds_per_tick", "the timing cannot be negative");
        }
        if (!std::isfinite(empty.secondsPerTick * 44100.0)) {
            throw PatchError("seconds_per_tick", "the timing is too long for a song to store");
        }
    }
    return empty;
}

}  // namespace

// A folder is refused before opening. The size check comes before each append, so the buffer never
// exceeds MAX_INPUT_FILE_BYTES.
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path, const char* what) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw InputFileError("", std::string("cannot read the ") + what + " '" + path.string() +
                                     "': it is a folder");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputFileError("", std::string("cannot read the ") + what + " '" + path.string() +
                                     "': " + std::strerror(errno));
    }
    // Read by the piece, so that a device or pipe that never ends (/dev/zero named by mistake)
    // is refused instead of filling the memory.
    std::vector<uint8_t> bytes;
    char piece[65536];
    // read() fails on the last short piece, but gcount() is still positive, so those bytes are
    // kept.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        if (bytes.size() + static_cast<size_t>(in.gcount()) > MAX_INPUT_FILE_BYTES) {
            throw InputFileError("", std::string("cannot read the ") + what + " '" + path.string() +
                                         "': it is larger than " +
                                         std::to_string(MAX_INPUT_FILE_BYTES >> 20) + " MB");
        }
        bytes.insert(bytes.end(), piece, piece + in.gcount());
    }
    return bytes;
}

namespace {

// A score channel is heard if some strip whose mask has that channel's bit set holds an
// instrument. A mask of 0b100 means the strip listens to channel 2.
std::vector<int> channelsWithoutInstrument(const EventChunk& score, const Unit& root) {
    const auto& mixer = static_cast<const RootMixer&>(root);
    std::vector<int> silent;
    for (const ChannelScore& channel : score.channels) {
        bool heard = false;
        for (int strip = 0; strip < RootMixer::CHANNELS && !heard; ++strip) {
            const bool listens =
                (mixer.params.getInt(RootMixer::PARAM_CHANNEL_MASK + strip) >> channel.channel) & 1;
            heard = listens && mixer.channel(strip).instrument() != nullptr;
        }
        if (!heard) silent.push_back(channel.channel);
    }
    return silent;
}

// The song from a patch and the score it plays: tempo, tree, both chunks, and a load that
// checks the result as a player would.
CompiledSong assembleSong(const Json& patch, EventChunk score, CompiledSong result) {
    if (const Json* tempo = member(patch, "tempo")) {
        const double bpm = asNumber(*tempo, "tempo");
        // The negated test also refuses a NaN tempo.
        if (!(bpm >= MIN_TEMPO_BPM && bpm <= MAX_TEMPO_BPM)) {
            throw PatchError("tempo", tempoRangeText());
        }
        score.tempo = static_cast<float>(bpm);
    }
    result.eventCount = score.eventCount();
    result.channelCount = score.channels.size();

    // The event chunk comes first in the song bytes, and the tree chunk is appended after it.
    result.bytes = encodeEventChunk(score);
    {
        // The built tree goes before the check loads another, so that a large song is in
        // memory only once at a time.
        EngineContext context;
        context.tempo = score.tempo;
        const UnitTree tree = buildUnitTree(patch, context);
        result.silentChannels = channelsWithoutInstrument(score, *tree.root);
        const std::vector<uint8_t> chunk = writeUnitTreeChunk(*tree.root, tree.treeWord);
        result.bytes.insert(result.bytes.end(), chunk.begin(), chunk.end());
    }
    try {
        // The load only checks the bytes; its result is discarded.
        Sequencer::load(result.bytes);
    } catch (const SongFormatError& e) {
        throw PatchError("",
                         std::string("the song built from this patch does not load: ") + e.what());
    }
    return result;
}

// The events each channel delivers, in their order and at their ticks.
bool playsTheSame(const EventChunk& a, const EventChunk& b) {
    if (a.tempo != b.tempo || a.secondsPerTick != b.secondsPerTick ||
        a.channels.size() != b.channels.size()) {
        return false;
    }
    for (size_t c = 0; c < a.channels.size(); ++c) {
        if (a.channels[c].channel != b.channels[c].channel ||
            a.channels[c].track().events != b.channels[c].track().events) {
            return false;
        }
    }
    return true;
}

// Whether two songs hold the same bytes after their event chunks.
bool sameUnitTree(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    size_t scoreA = 0;
    size_t scoreB = 0;
    decodeEventChunk(a, &scoreA);
    decodeEventChunk(b, &scoreB);
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(scoreA), a.end(),
                      b.begin() + static_cast<std::ptrdiff_t>(scoreB), b.end());
}

}  // namespace

CompiledSong compilePatch(const Json& patch, const std::filesystem::path& patchFolder,
                          const std::optional<std::filesystem::path>& scoreFile) {
    // Refuses a patch that is not a JSON object; title and artist are optional strings.
    asObject(patch, "");
    CompiledSong result;
    if (const Json* title = member(patch, "title")) result.title = asString(*title, "title");
    if (const Json* artist = member(patch, "artist")) result.artist = asString(*artist, "artist");
    EventChunk score = scoreOf(patch, patchFolder, scoreFile, result);
    return assembleSong(patch, std::move(score), std::move(result));
}

CompiledSong compilePatchWithScore(const Json& patch, MidiImport import,
                                   const std::string& scoreFile) {
    asObject(patch, "");
    CompiledSong result;
    EventChunk score = takeScore(std::move(import), scoreFile, result);
    return assembleSong(patch, std::move(score), std::move(result));
}

// An InputFileError passes through unchanged; a PatchError is rethrown with the patch file's name
// in front.
CompiledSong compilePatchFile(const std::filesystem::path& patchFile,
                              const std::optional<std::filesystem::path>& scoreFile) {
    const std::vector<uint8_t> bytes = readFileBytes(patchFile, "patch");
    const std::string name = patchFile.string();
    try {
        const Json patch = parsePatchText(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return compilePatch(patch, patchFile.parent_path(), scoreFile);
    } catch (const InputFileError&) {
        throw;
    } catch (const PatchError& e) {
        throw PatchError(name, e.what());
    }
}

DecompiledSong decompileSong(std::span<const uint8_t> song) {
    const std::unique_ptr<Sequencer> loaded = Sequencer::load(song);
    DecompiledSong result;
    result.score = loaded->score();
    Json& patch = result.patch;
    patch = Json::object();
    patch["tempo"] = numberJson(result.score.tempo);
    // seconds_per_tick is written only for a song without channels whose timing is not the default
    // of one tick per sample.
    if (result.score.channels.empty() && result.score.secondsPerTick != DEFAULT_SECONDS_PER_TICK) {
        patch["seconds_per_tick"] = result.score.secondsPerTick;
    }
    patch.update(unitTreePatch(loaded->root(), loaded->unitTreeHeaderWord()));
    // The promise of dump is a song from build that plays the same events at the same times,
    // and the same bytes where the song stores its events in playing order; it is checked here
    // once more, with the score taken through the MIDI file that dump writes. A MIDI file keeps
    // only the playing order, so a score stored otherwise comes back in that order.
    const EventChunk midiScore = readMidiFile(writeMidiFile(result.score)).score;
    if (!playsTheSame(midiScore, result.score)) {
        throw PatchError("", "the song's score cannot be written as a MIDI file that plays it");
    }
    const std::vector<uint8_t> rebuilt = assembleSong(patch, midiScore, {}).bytes;
    const bool sameBytes = std::equal(rebuilt.begin(), rebuilt.end(), song.begin(), song.end());
    // Identical bytes always pass. If the MIDI round trip changed nothing, any byte difference
    // fails. If it reordered events, only the bytes after the event chunks must match.
    if (!sameBytes && (midiScore == result.score || !sameUnitTree(rebuilt, song))) {
        throw PatchError("", "this song holds details that a patch cannot give back unchanged");
    }
    result.score = midiScore;
    return result;
}

// The new reference replaces any "score" and any "seconds_per_tick"; every other key is copied.
Json withScore(const Json& patch, const std::string& scoreReference) {
    Json result = {{"score", scoreReference}};
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.key() != "score" && it.key() != "seconds_per_tick") result[it.key()] = it.value();
    }
    return result;
}

}  // namespace lantern
