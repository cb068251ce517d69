#pragma once

#include <string>
#include <vector>

namespace lantern {

// Notices when files change on disk, by polling what stat() says of them (time, size, inode):
// that works the same for editors that write in place and for those that write a new file and
// rename it over the old one. A change counts once the file has stayed as it is for one poll,
// so a file caught halfway through being written is not read.
class FileWatcher {
  public:
    // Starts over with `files`, taking what they are now as seen.
    void watch(std::vector<std::string> files);
    // True once per settled change of any watched file.
    bool poll();

  private:
    struct Seen {
        std::string path;
        std::string loaded;   // the state last reported (or first seen)
        std::string current;  // the state at the last poll
    };
    static std::string stateOf(const std::string& path);

    std::vector<Seen> files_;
};

}  // namespace lantern
