/*
 * Runs a program directly with posix_spawn and the test process's environment, its standard output
 * and error sent to two temporary files that are read back and deleted after it ends.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace lantern::test {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// A last line without a newline still counts, and a trailing newline adds no empty line.
std::vector<std::string> ProgramRun::errLines() const {
    std::vector<std::string> lines;
    std::istringstream text(err);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args) {
    // The PID and this counter keep capture file names distinct across runs and across test
    // processes.
    static int runs = 0;
    const std::string base = ::testing::TempDir() + "lantern_run_" + std::to_string(::getpid()) +
                             "_" + std::to_string(runs++);
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These file actions open descriptors 1 and 2 in the child only, truncating any leftover file.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // argv[0] is the path itself; posix_spawn uses that path as given, with no PATH search.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    // Retried on EINTR so a signal to the test neither leaves the child unreaped nor its status
    // unread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    ProgramRun run;
    // A normal exit sets exitStatus only; a killing signal sets signal only and leaves exitStatus
    // at -1.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return run;
}

}  // namespace lantern::test
