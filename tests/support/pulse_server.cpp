/*
 * Starts a private pulseaudio in the foreground inside a fresh /tmp folder that holds its runtime,
 * configuration, HOME and socket, with an anonymous unix socket and a float32 null sink, then
 * waits until pactl gets an answer. The same folder builds the environment given to clients, and
 * the destructor stops the server before deleting the folder.
 */
#include "support/pulse_server.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lantern::test {

namespace fs = std::filesystem;

PulseServer::~PulseServer() {
    // Stopping first keeps the server from writing into the folder while it is removed.
    server_.stop();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

ChildProcess::Environment PulseServer::clientEnvironment() const {
    return {{"PULSE_SERVER", address()}, {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()}};
}

bool PulseServer::start() {
    const std::string program = findProgram("pulseaudio");
    if (program.empty()) {
        problem_ = "pulseaudio is not installed (scripts/install-deps installs it)";
        return false;
    }
    // pactl is also the readiness probe further down.
    if (findProgram("parec").empty() || findProgram("pactl").empty()) {
        problem_ = "parec or pactl is missing (package pulseaudio-utils)";
        return false;
    }
    // mkdtemp rewrites the Xs in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/lantern-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        problem_ = "no temporary folder for the server";
        return false;
    }
    dir_ = pattern;
    fs::create_directories(dir_ / "runtime");
    fs::create_directories(dir_ / "config");
    const std::string socket = (dir_ / "native").string();
    // Pointing the XDG folders and HOME into the private folder keeps the server off the user's
    // own runtime and configuration.
    const ChildProcess::Environment environment = {
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"HOME", dir_.string()},
    };
    // Without norewinds the monitor loses audio when a stream starts.
    const std::vector<std::string> command = {
        program,
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--log-level=error",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
        "-L",
        std::string("module-null-sink sink_name=") + SINK +
            " format=float32le rate=44100 channels=2 norewinds=1"};
    if (!server_.start(command, environment)) {
        problem_ = "pulseaudio could not be started";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!server_.running()) {
            problem_ = "pulseaudio exited at start";
            return false;
        }
        // A socket file alone does not mean the server accepts; pactl info, allowed 2000 ms, shows
        // it answers.
        if (fs::exists(socket) && runCommand({"pactl", "info"}, clientEnvironment(), 2000) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem_ = "pulseaudio did not answer within 10 s";
    return false;
}

// An empty string means the server started; under ThreadSanitizer nothing is started.
std::string startForTest(PulseServer& server) {
#if defined(__SANITIZE_THREAD__)
    (void)server;
    return "libpulse shares memory with the server in ways ThreadSanitizer cannot follow";
#else
    if (!server.start()) return "no sound server can be started here: " + server.problem();
    return "";
#endif
}

}  // namespace lantern::test
