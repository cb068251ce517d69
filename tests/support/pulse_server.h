#pragma once

#include <filesystem>
#include <string>

#include "support/child_process.h"

namespace lantern::test {

// A private PulseAudio server for one test, with a float32 null sink whose monitor records what
// was played. Its runtime and configuration live in a temporary folder; it is stopped by its PID.
class PulseServer {
  public:
    static constexpr const char* SINK = "lantern_test";

    PulseServer() = default;
    ~PulseServer();

    // False when no server can be started here; problem() says why.
    bool start();
    const std::string& problem() const { return problem_; }

    // What clients put in PULSE_SERVER.
    std::string address() const { return "unix:" + (dir_ / "native").string(); }
    ChildProcess::Environment clientEnvironment() const;
    std::string monitorSource() const { return std::string(SINK) + ".monitor"; }

  private:
    std::filesystem::path dir_;
    ChildProcess server_;
    std::string problem_;
};

// Starts `server` for a test and returns "", or says why the test cannot have one: the machine
// cannot start a server, or the build is ThreadSanitizer's (libpulse shares memory with the
// server in ways it cannot follow; the stream's own threads are checked by the other tests).
std::string startForTest(PulseServer& server);

}  // namespace lantern::test
