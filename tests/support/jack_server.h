#pragma once

#include <string>

#include "support/child_process.h"

namespace lantern::test {

// A JACK server of one test: jackd with the dummy driver (no sound card) at 44,100 Hz and the
// given period. One runs at a time on the machine (tests in parallel wait for each other), as
// servers started together slow each other's start-up and run their cycles late; so one name
// serves every test. That matters: JACK keeps at most eight servers in a machine-wide registry
// and frees an entry left by a killed server only when a server of the same name starts.
// Stopped by its PID, with time to leave the registry.
class JackServer {
  public:
    explicit JackServer(int periodFrames);
    ~JackServer();

    // False when it did not come up within a few seconds; problem() says why.
    bool start();
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    // What a client needs to find this server.
    ChildProcess::Environment clientEnvironment() const { return {{"JACK_DEFAULT_SERVER", name_}}; }
    // Stops the server while clients still run.
    void stop();

  private:
    int periodFrames_;
    std::string name_;
    ChildProcess server_;
    std::string problem_;
    int lock_ = -1;
};

}  // namespace lantern::test
