#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace lantern::test {

// A program run by a test: started with extra environment variables, its standard output sent
// to a file (or nowhere), its input read from a file (or nothing) and its errors sent to a file
// (or where the test's go). Ended by its PID:
// interrupted, then killed if it lingers; it also ends when the test process dies.
class ChildProcess {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started.
    bool start(const std::vector<std::string>& command, const Environment& environment = {},
               const std::string& outputFile = "", const std::string& inputFile = "",
               const std::string& errorFile = "");
    bool running();
    // Sends SIGINT, then SIGKILL after two seconds; returns the exit status (-1 if killed).
    int stop();
    // Waits for the program to end by itself; -1 after the timeout (it is then stopped).
    int wait(int timeoutMs);
    pid_t pid() const { return pid_; }

  private:
    // Waits for the end; -1 on timeout, leaving the program running.
    int reap(int timeoutMs);

    pid_t pid_ = -1;
};

// Runs a command to its end and returns its exit status (-1 when it could not run).
int runCommand(const std::vector<std::string>& command,
               const ChildProcess::Environment& environment = {}, int timeoutMs = 10000);

// The full path of a program found on PATH, or "".
std::string findProgram(const std::string& name);

}  // namespace lantern::test
