#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_path.h"

namespace lantern::test {

// Runs the built lantern program.
inline ProgramRun lantern(const std::vector<std::string>& args) {
    return runProgram(LANTERN_PROGRAM, args);
}

inline std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace lantern::test
