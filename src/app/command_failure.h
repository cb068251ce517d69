#pragma once

#include <stdexcept>

namespace lantern::app {

// A failure the user can act on. The message is one line that says what failed, where, and
// what to do; the program prints it and exits with status 1.
class CommandFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Playback ended by SIGINT or SIGTERM, after a clean stop. The program exits with 128 plus the
// signal's number, as a shell reports a program the signal ended.
class StoppedBySignal : public std::exception {
  public:
    explicit StoppedBySignal(int signal) : signal_(signal) {}
    int exitStatus() const { return 128 + signal_; }
    const char* what() const noexcept override { return "stopped by a signal"; }

  private:
    int signal_;
};

}  // namespace lantern::app
