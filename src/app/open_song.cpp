/*
 * Turns a song argument into a playable sequencer. readSong decides from the argument what the
 * bytes are, openSongBytes loads them, and openSong joins the two and attaches the title and
 * artist. "-" or an empty argument means the program's own song, and a .json file is compiled as a
 * patch. A .mid or .midi file is compiled with the General MIDI set, and anything else is read as
 * song bytes just as it stands. Failures surface as CommandFailure messages naming the file.
 */
#include "app/open_song.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "app/builtin_song.h"
#include "app/command_failure.h"
#include "app/general_midi_set.h"
#include "authoring/song_compiler.h"
#include "authoring/song_package.h"
#include "engine/song_format_error.h"

namespace lantern::app {

namespace {

constexpr const char* BUILT_IN = "-";
constexpr const char* BUILTIN_TITLE = "brittle lanterns";
constexpr const char* BUILTIN_ARTIST = "orv/wen";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Closes the descriptor when the read is over, however it ends.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

CLI::Option* addSongArgument(CLI::App& command, std::string& song) {
    // The default is set before binding, so a command run without SONG opens the program's own
    // song.
    song = BUILT_IN;
    // Every command that takes a song also gets --set, since the song may be a MIDI file.
    addSetOption(command);
    return command.add_option("SONG", song,
                              "The song: a .song file, a patch .json, a standard MIDI file (played "
                              "with the General MIDI set), or - (or nothing) for the program's "
                              "own song");
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        throw CommandFailure("cannot open '" + path + "': " + std::strerror(errno));
    }
    struct stat info;
    // Only regular files are accepted. Directories, devices and pipes are refused here.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw CommandFailure("'" + path + "' is not a file; name a .song file");
    }
    // The size check guards the single allocation below, so an oversized file is refused before
    // any memory is reserved.
    if (info.st_size > std::numeric_limits<int32_t>::max()) {
        throw CommandFailure("'" + path + "' is larger than 2 GB, far too large to be a song");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        // A read interrupted by a signal is retried, and a short read continues from where it
        // stopped. Zero bytes before the end means the file shrank since fstat.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw CommandFailure("cannot read '" + path +
                                 "': " + (n < 0 ? std::strerror(errno) : "the file got shorter"));
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

SongFile readSong(const std::string& song) {
    if (song.empty() || song == BUILT_IN) {
        // A song that readPackedSong finds in THIS_PROGRAM wins over the built-in one. It takes
        // the program's file name as its title and has no artist.
        if (auto packed = readPackedSong(THIS_PROGRAM))
            return {std::move(*packed), THIS_PROGRAM.filename().string(), ""};
        const std::span<const uint8_t> builtin = builtinSong();
        return {{builtin.begin(), builtin.end()}, BUILTIN_TITLE, BUILTIN_ARTIST};
    }
    const std::string fileName = std::filesystem::path(song).filename().string();
    // Unlike the MIDI check, this suffix test is case-sensitive, so "song.JSON" is read as raw
    // song bytes.
    if (endsWith(song, ".json")) {
        try {
            CompiledSong compiled = compilePatchFile(song);
            return {std::move(compiled.bytes), compiled.title.empty() ? fileName : compiled.title,
                    compiled.artist};
        } catch (const PatchError& e) {
            throw CommandFailure(e.what());
        }
    }
    if (isMidiFile(song)) {
        CompiledSong compiled = compileMidiFile(song);
        return {std::move(compiled.bytes), fileName, ""};
    }
    return {readWholeFile(song), fileName, ""};
}

std::vector<uint8_t> songBytes(const std::string& song) {
    return readSong(song).bytes;
}

OpenedSong openSongBytes(const std::string& name, std::span<const uint8_t> bytes) {
    try {
        return OpenedSong{name, {}, {}, Sequencer::load(bytes)};
    } catch (const SongFormatError& e) {
        throw CommandFailure(describeSongError(name, e));
    }
}

OpenedSong openSong(const std::string& song) {
    SongFile file = readSong(song);
    OpenedSong opened = openSongBytes(
        song.empty() || song == BUILT_IN ? "the program's own song" : song, file.bytes);
    opened.title = std::move(file.title);
    opened.artist = std::move(file.artist);
    return opened;
}

}  // namespace lantern::app
