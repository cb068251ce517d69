/*
 * Picks the audio driver by name and builds its backend. The command line wins, then
 * LANTERN_AUDIO, then the build's default. A name that matches no driver still gets a backend, one
 * whose create fails with a message listing the three choices. The error therefore shows up when
 * the device opens its output.
 */
#include "audio/output_choice.h"

#include <cstdlib>

#include "audio/jack_backend.h"
#include "audio/null_backend.h"
#include "audio/sdl_backend.h"

namespace lantern {

std::string chosenAudioDriver(std::string_view commandLine) {
    if (!commandLine.empty()) return std::string(commandLine);
    const char* environment = std::getenv("LANTERN_AUDIO");
    // An empty variable counts as unset, as does an empty command-line value above.
    if (environment != nullptr && *environment != '\0') return environment;
    return std::string(DEFAULT_AUDIO_DRIVER);
}

namespace {

// Inherits NullBackend so that every other operation is defined; create is called first and fails.
class UnknownBackend : public NullBackend {
  public:
    explicit UnknownBackend(std::string_view driver) : driver_(driver) {}
    bool create() override { return fail(unknownDriverMessage(driver_)); }

  private:
    std::string driver_;
};

}  // namespace

bool isKnownAudioDriver(std::string_view driver) {
    // These names must match the ones createOutputBackend accepts, or a known name would build the
    // failing backend.
    return driver == "sdl" || driver == "jack" || driver == "null";
}

std::unique_ptr<OutputBackend> createOutputBackend(std::string_view driver) {
    if (driver == "sdl") return std::make_unique<SdlBackend>();
    if (driver == "jack") return std::make_unique<JackBackend>();
    if (driver == "null") return std::make_unique<NullBackend>();
    return std::make_unique<UnknownBackend>(driver);
}

std::string unknownDriverMessage(std::string_view driver) {
    return "unknown audio driver '" + std::string(driver) + "': choose sdl, jack or null";
}

}  // namespace lantern
