#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lantern {

// A song that cannot be used as it is: says what is wrong and at which byte of the song.
class SongFormatError : public std::runtime_error {
  public:
    SongFormatError(int64_t offset, const std::string& what)
        : std::runtime_error("byte " + std::to_string(offset) + ": " + what),
          offset_(offset),
          what_(what) {}

    int64_t offset() const { return offset_; }
    // The description without the offset.
    const std::string& problem() const { return what_; }

  private:
    int64_t offset_;
    std::string what_;
};

// The one line a user reads about song `name` that cannot be loaded.
inline std::string describeSongError(const std::string& name, const SongFormatError& error) {
    return "'" + name + "', byte " + std::to_string(error.offset()) + ": " + error.problem() +
           " (the file is damaged, or is a song this version of lantern cannot play)";
}

}  // namespace lantern
