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

}  // namespace lantern
