#pragma once

#include <stdexcept>

namespace lantern::app {

// A failure the user can act on. The message is one line that says what failed, where, and
// what to do; the program prints it and exits with status 1.
class CommandFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace lantern::app
