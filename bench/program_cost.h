#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace lantern {

// What a finished program cost, as the kernel accounts it (start-up and loading included).
struct RunCost {
    double cpuSeconds = 0.0;     // user + system
    double peakMegabytes = 0.0;  // maximum resident set
    bool ok = false;             // it ran and exited with status 0
};

// Runs a program to its end, its output streams thrown away, and reads what it cost.
inline RunCost runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    RunCost cost;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            cost.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                              usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
            cost.peakMegabytes = usage.ru_maxrss / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return cost;
}

}  // namespace lantern
