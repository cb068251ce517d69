#pragma once

#include <string>
#include <vector>

namespace lantern::test {

// What a program run left behind.
struct ProgramRun {
    int exitStatus = -1;  // -1 when a signal ended it
    int signal = 0;       // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;

    std::vector<std::string> errLines() const;
};

// Runs `program` with `args` (no shell), capturing its standard output and error.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace lantern::test
