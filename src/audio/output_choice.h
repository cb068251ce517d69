#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "audio/output_backend.h"

namespace lantern {

// The outputs a user can choose by name: "sdl" (the system's default device), "jack" (a JACK
// client) and "null" (a clock that plays in real time without sound).
constexpr std::string_view DEFAULT_AUDIO_DRIVER = "sdl";

// The driver named on the command line if any, else in LANTERN_AUDIO, else the default.
std::string chosenAudioDriver(std::string_view commandLine = {});

bool isKnownAudioDriver(std::string_view driver);

// A backend for a driver name. For a name that is not one of the above, a backend that cannot
// be created and says so, so that the device reports it like any output that is not there.
std::unique_ptr<OutputBackend> createOutputBackend(std::string_view driver);

// What to tell a user who named an unknown driver.
std::string unknownDriverMessage(std::string_view driver);

}  // namespace lantern
