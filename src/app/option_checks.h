#pragma once

#include <initializer_list>
#include <string>

#include <CLI/CLI.hpp>

namespace lantern::app {

// Checks for option values, with messages in plain numbers and words. Values that are not
// finite numbers (nan, inf) are refused everywhere a number is asked for.

// A number from `low` to `high`; `lowIncluded` false makes the range start just above `low`.
CLI::Validator numberRange(double low, double high, bool lowIncluded = true);

// A whole number from `low` to `high`.
CLI::Validator wholeNumberRange(int low, int high);

// A time in the song: seconds ("90", "12.5") or minutes and seconds ("1:30", "0:07.5"). The
// value is turned into seconds.
CLI::Validator songTime();

// One of the listed words; a wrong one is answered with the list.
CLI::Validator oneOf(std::initializer_list<std::string> values);

// "1:05" for 65.4 seconds.
std::string minutesAndSeconds(double seconds);

}  // namespace lantern::app
