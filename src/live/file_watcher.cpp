/*
 * Watches files by polling stat() and folding each file's time, size and inode into one string, so
 * any difference in that string is a change. poll reports a change only once two polls in a row
 * agree on the new state.
 */
#include "live/file_watcher.h"

#include <sys/stat.h>

namespace lantern {

std::string FileWatcher::stateOf(const std::string& path) {
    struct stat info {};
    // A deleted file gets its own state, so deleting a file counts as a change too.
    if (::stat(path.c_str(), &info) != 0) return "missing";
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
           std::to_string(info.st_size) + " " + std::to_string(info.st_ino);
}

void FileWatcher::watch(std::vector<std::string> files) {
    files_.clear();
    for (std::string& path : files) {
        const std::string state = stateOf(path);
        files_.push_back({std::move(path), state, state});
    }
}

bool FileWatcher::poll() {
    bool settledChange = false;
    for (Seen& file : files_) {
        const std::string state = stateOf(file.path);
        // The state matches the previous poll, so it has settled, and it differs from the state
        // last reported.
        if (state == file.current && state != file.loaded) {
            file.loaded = state;
            settledChange = true;
        }
        file.current = state;
    }
    return settledChange;
}

}  // namespace lantern
