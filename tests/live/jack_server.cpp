/*
 * Starts a private jackd on the dummy driver and waits until it takes clients. start() finds
 * jackd, launches it under name_ with the period as its buffer size, and writes its output to a
 * log named after the server. It then polls every 50 ms, for up to 10 s, by opening and closing a
 * probe client. Each failure sets problem_ and returns false.
 */
#include "live/jack_server.h"

#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_path.h"

namespace lantern::test {

JackServer::JackServer(int periodFrames)
    : periodFrames_(periodFrames),
      name_("lantern-test-" + std::to_string(getpid()) + "-" + std::to_string(periodFrames)) {}

bool JackServer::start() {
    const std::string jackd = findProgram("jackd");
    if (jackd.empty()) {
        problem_ = "jackd is not installed (scripts/install-deps installs jackd2)";
        return false;
    }
    const std::string log = tempPath(name_ + ".log");
    if (!server_.start({jackd, "--no-realtime", "-n", name_, "-d", "dummy", "-r", "44100", "-p",
                        std::to_string(periodFrames_)},
                       {}, log, "", log)) {
        problem_ = "jackd could not be started";
        return false;
    }
    // Each probe that fails while jackd is still starting would otherwise make libjack print an
    // error.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        jack_status_t status{};
        // JackNoStartServer keeps libjack from launching a server of its own, and JackServerName
        // makes it connect to name_.
        jack_client_t* probe = jack_client_open(
            "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
            name_.c_str());
        if (probe != nullptr) {
            jack_client_close(probe);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem_ = "jackd did not come up within 10 s (its log: " + log + ")";
    return false;
}

}  // namespace lantern::test
