/*
 * Runs an external program for tests with fork and exec. The child sets extra environment
 * variables, redirects its standard streams to files or /dev/null, and asks to receive SIGTERM if
 * the test process dies. The parent tracks the child by PID: running and reap poll waitpid without
 * blocking, wait gives a deadline, and stop sends SIGINT and then SIGKILL. Once the child has been
 * reaped the PID is set to -1, so later calls do nothing. findProgram searches PATH for an
 * executable file.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace lantern::test {

bool ChildProcess::start(const std::vector<std::string>& command, const Environment& environment,
                         const std::string& outputFile, const std::string& inputFile,
                         const std::string& errorFile) {
    // The pointers point into command's strings, which stay alive in the child until exec.
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // A test that dies must not leave its servers behind (holding the test runner's pipes).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        // Output goes to /dev/null unless a file is named; an existing file is truncated.
        const int out = open(outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        // With no error file, standard error stays the test's own.
        if (!errorFile.empty()) {
            const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
        }
        const int in = open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        execvp(argv[0], argv.data());
        // Reached only if exec failed; _exit leaves the copied parent state alone and reports 127.
        _exit(127);
    }
    return true;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs; any other result ends tracking.
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

int ChildProcess::reap(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal gives -1, like a timeout.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // The loop polls every 5 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

int ChildProcess::wait(int timeoutMs) {
    const int status = reap(timeoutMs);
    // After a timeout the program is still running, so it is stopped.
    if (pid_ > 0) stop();
    return status;
}

int ChildProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGINT);
    const int status = reap(2000);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // After SIGKILL a blocking waitpid reaps the child without a deadline.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return status;
}

int runCommand(const std::vector<std::string>& command,
               const ChildProcess::Environment& environment, int timeoutMs) {
    ChildProcess child;
    if (!child.start(command, environment)) return -1;
    return child.wait(timeoutMs);
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    // PATH is split on ':' and the first executable match wins; an unset PATH finds nothing.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

}  // namespace lantern::test
