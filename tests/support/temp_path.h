#pragma once

#include <string>

namespace lantern::test {

// A file name in the temporary folder that belongs to this test process alone: ctest runs the
// tests in parallel, each in its own process.
std::string tempPath(const std::string& name);

}  // namespace lantern::test
