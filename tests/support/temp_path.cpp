/*
 * Joins gtest's temporary folder, "lantern_", the PID and the name.
 */
#include "support/temp_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace lantern::test {

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "lantern_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace lantern::test
