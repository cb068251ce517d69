#include "app/open_song.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    song = BUILT_IN;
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
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw CommandFailure("'" + path + "' is not a file; name a .song file");
    }
    if (info.st_size > std::numeric_limits<int32_t>::max()) {
        throw CommandFailure("'" + path + "' is larger than 2 GB, far too large to be a song");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw CommandFailure("cannot read '" + path +
                                 "': " + (n < 0 ? std::strerror(errno) : "the file got shorter"));
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

std::vector<uint8_t> songBytes(const std::string& song) {
    if (song.empty() || song == BUILT_IN) {
        if (auto packed = readPackedSong(THIS_PROGRAM)) return std::move(*packed);
        const std::span<const uint8_t> builtin = builtinSong();
        return {builtin.begin(), builtin.end()};
    }
    if (endsWith(song, ".json")) {
        try {
            return compilePatchFile(song).bytes;
        } catch (const PatchError& e) {
            throw CommandFailure(e.what());
        }
    }
    if (isMidiFile(song)) return compileMidiFile(song).bytes;
    return readWholeFile(song);
}

std::string describeSongError(const std::string& name, const SongFormatError& error) {
    return "'" + name + "', byte " + std::to_string(error.offset()) + ": " + error.problem() +
           " (the file is damaged, or is a song this version of lantern cannot play)";
}

OpenedSong openSongBytes(const std::string& name, std::span<const uint8_t> bytes) {
    try {
        return OpenedSong{name, Sequencer::load(bytes)};
    } catch (const SongFormatError& e) {
        throw CommandFailure(describeSongError(name, e));
    }
}

OpenedSong openSong(const std::string& song) {
    const std::vector<uint8_t> bytes = songBytes(song);
    return openSongBytes(song.empty() || song == BUILT_IN ? "the program's own song" : song, bytes);
}

}  // namespace lantern::app
