#pragma once

#include <string>

#include "audio/child_process.h"

namespace lantern::test {

// A JACK server of one test: jackd with the dummy driver (no sound card) at 44,100 Hz and the
// given period, under a name no other test uses. Stopped by its PID.
class JackServer {
  public:
    explicit JackServer(int periodFrames);
    ~JackServer() { server_.stop(); }

    // False when it did not come up within a few seconds; problem() says why.
    bool start();
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    // What a client needs to find this server.
    ChildProcess::Environment clientEnvironment() const { return {{"JACK_DEFAULT_SERVER", name_}}; }
    // Stops the server while clients still run.
    void stop() { server_.stop(); }

  private:
    int periodFrames_;
    std::string name_;
    ChildProcess server_;
    std::string problem_;
};

}  // namespace lantern::test
