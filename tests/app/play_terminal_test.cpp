/*
 * Runs the lantern program's play command on a pseudo-terminal, sends it keystrokes and checks the
 * status line that it redraws. TerminalRun forks the child onto the terminal and collects
 * everything the child prints in screen_. It treats the text between the last carriage return and
 * the next erase-to-end-of-line sequence as the current status line. statusMatching keeps reading
 * until that line matches or five seconds pass. exitStatus reaps the child, and after that the
 * destructor no longer kills it.
 */
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

namespace lantern {
namespace {

using Clock = std::chrono::steady_clock;

// The lantern program on a pseudo-terminal, as a person at a terminal runs it.
class TerminalRun {
  public:
    explicit TerminalRun(const std::string& song) {
        winsize size{};
        size.ws_col = 120;
        size.ws_row = 20;
        // The child sees a terminal of 120 columns and 20 rows. It sets its environment before
        // exec so that the program inherits it. If exec fails, _exit(127) ends the child without
        // running the parent's exit handlers.
        pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("LANTERN_AUDIO", "null", 1);
            execl(LANTERN_PROGRAM, LANTERN_PROGRAM, "play", song.c_str(), nullptr);
            _exit(127);
        }
    }
    ~TerminalRun() {
        // With WNOHANG, waitpid returns 0 only while the child is still running. In that case the
        // child is killed and then reaped, so it is not left behind.
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
    }

    bool started() const { return pid_ > 0; }
    void type(const std::string& keys) {
        ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the screen until the newest status line matches `pattern`; returns that line, or
    // "" after five seconds.
    std::string statusMatching(const std::string& pattern) {
        const std::regex wanted(pattern);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            // Each pass waits at most 100 ms for output, so the deadline is checked again at least
            // that often.
            readAvailable(100);
            const std::string line = newestStatus();
            if (std::regex_search(line, wanted)) return line;
        }
        return "";
    }

    const std::string& screen() const { return screen_; }

    // The exit status once the program ends (within five seconds), else -1.
    int exitStatus() {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            readAvailable(50);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Clearing pid_ stops the destructor from killing or waiting on a process that has
                // already been reaped.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

  private:
    void readAvailable(int timeoutMs) {
        pollfd fd{terminal_, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) return;
        char bytes[4096];
        const ssize_t n = read(terminal_, bytes, sizeof bytes);
        if (n > 0) screen_.append(bytes, static_cast<size_t>(n));
    }
    std::string newestStatus() const {
        // A line that has no erase sequence after its carriage return is still being written, so
        // it yields an empty string until that sequence arrives.
        const size_t start = screen_.rfind("\r");
        if (start == std::string::npos) return "";
        const size_t end = screen_.find("\033[K", start);
        return end == std::string::npos ? "" : screen_.substr(start + 1, end - start - 1);
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string screen_;
};

std::string exampleSong() {
    const char* source = std::getenv("LANTERN_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/songs/example/example.json";
}

// Converts the m:ss before the slash into seconds, so 1:05 gives 65. It returns -1 when there is
// no such text.
int seconds(const std::string& status) {
    std::smatch m;
    const std::regex position(R"((\d+):(\d\d) /)");
    return std::regex_search(status, m, position) ? std::stoi(m[1]) * 60 + std::stoi(m[2]) : -1;
}

// Space pauses (the position holds), the arrows seek, + and - set the tempo, 9 and 0 the volume,
// q quits; the status line shows each change and the song's name.
TEST(PlayInTerminal, KeysControlThePlayerAndTheStatusLineFollows) {
    TerminalRun run(exampleSong());
    ASSERT_TRUE(run.started());
    ASSERT_NE(run.statusMatching("^playing 0:0\\d / 0:10  tempo 100%  volume 100%"), "")
        << run.screen();
    EXPECT_NE(run.screen().find("example.json\r\n"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("space pause"), std::string::npos);
    EXPECT_EQ(run.screen().find("brittle lanterns"), std::string::npos);

    run.type(" ");
    const std::string paused = run.statusMatching("^paused ");
    ASSERT_NE(paused, "") << run.screen();
    EXPECT_NE(paused.find("clips 0  example.json"), std::string::npos) << paused;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const int held = seconds(run.statusMatching("^paused "));
    EXPECT_EQ(held, seconds(paused)) << "the position holds while paused";

    // A 5 s seek must leave a single digit so that the pattern 0:0N still matches: from 4 it
    // reaches 9.
    ASSERT_LE(held, 4);
    run.type("\033[C");  // right arrow
    EXPECT_NE(run.statusMatching("^paused 0:0" + std::to_string(held + 5) + " "), "");
    run.type("\033[D");  // left arrow
    EXPECT_NE(run.statusMatching("^paused 0:0" + std::to_string(held) + " "), "");

    // Tempo changes by 5% per key: 100 + 5 + 5 - 5 gives 105.
    run.type("++-");
    EXPECT_NE(run.statusMatching("tempo 105%"), "") << run.screen();
    // Volume changes by 10% per key: pressing 9 twice gives 80, then 0 gives 90.
    run.type("990");
    EXPECT_NE(run.statusMatching("volume 90%"), "") << run.screen();
    run.type(" ");
    EXPECT_NE(run.statusMatching("^playing "), "");
    run.type("q");
    EXPECT_EQ(run.exitStatus(), 0);
}

}  // namespace
}  // namespace lantern
