/*
 * Starts a private jackd on the dummy backend at 44100 Hz with the given period, under a fixed
 * server name. Test processes take turns through an exclusive lock on a file that stays held until
 * destruction. start then opens and closes a probe client until the server answers or 10 s pass,
 * recording any failure in problem_. stop interrupts the server and waits for it.
 */
#include "support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/temp_path.h"

namespace lantern::test {

JackServer::JackServer(int periodFrames) : periodFrames_(periodFrames), name_("lantern-test") {}

JackServer::~JackServer() {
    stop();
    if (lock_ >= 0) close(lock_);
}

void JackServer::stop() {
    if (!server_.running()) return;
    kill(server_.pid(), SIGINT);
    // wait gives up to 10 s; after that it stops the server with SIGINT and then SIGKILL.
    server_.wait(10000);
}

bool JackServer::start() {
    lock_ = open("/tmp/lantern-jack-tests.lock", O_RDWR | O_CREAT, 0666);
    // Blocks until any other process holding the lock closes it.
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    const std::string jackd = findProgram("jackd");
    if (jackd.empty()) {
        problem_ = "jackd is not installed (scripts/install-deps installs jackd2)";
        return false;
    }
    const std::string log = tempPath(name_ + ".log");
    if (!server_.start({jackd, "--no-realtime", "--sync", "--timeout", "10000", "-n", name_, "-d",
                        "dummy", "-r", "44100", "-p", std::to_string(periodFrames_)},
                       {}, log, "", log)) {
        problem_ = "jackd could not be started";
        return false;
    }
    // Probes are expected to fail while the server starts, so the library's messages are silenced.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        jack_status_t status{};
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
