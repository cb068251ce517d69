#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_path.h"

namespace lantern::test {

// A FIFO for a program's standard input that stays open while the test holds it, so lantern
// plays on until it is stopped (the end of its input would end it).
class HeldInput {
  public:
    HeldInput() : path_(tempPath("held_input")) {
        unlink(path_.c_str());
        mkfifo(path_.c_str(), 0600);
        fd_ = open(path_.c_str(), O_RDWR);
    }
    ~HeldInput() {
        close(fd_);
        unlink(path_.c_str());
    }
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_;
};

}  // namespace lantern::test
