/*
 * Turns option text into checked values for CLI11 and formats seconds for messages. Every numeric
 * check goes through finiteNumber, which parses the whole text with std::from_chars and refuses
 * anything non-finite. Each validator returns an empty string to accept and a message otherwise,
 * and the same range wording appears in the help description. songTime also rewrites the text into
 * plain seconds, so CLI11 then stores an ordinary number.
 */
#include "app/option_checks.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace lantern::app {

namespace {

// The whole text as a finite number, or nothing.
std::optional<double> finiteNumber(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading spaces or '+', so " 5" and "+5" are refused; empty text fails
    // too.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // stop != end rejects trailing text such as "5s"; "nan" and "inf" parse but fail isfinite.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Shortest plain form: 100, 0.01, 2.5.
std::string plain(double value) {
    char text[32];
    // %g keeps six significant digits, so 86400 prints as "86400" and 0.01 as "0.01".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// "1:30" gives 1·60 + 30 = 90 and "0:07.5" gives 7.5. Only the first colon splits, so "1:2:3"
// fails on its seconds part. Plain text without a colon may be negative here; songTime refuses
// that.
std::optional<double> parseSongTime(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return finiteNumber(text);
    const std::string minutesText = text.substr(0, colon);
    const std::optional<double> minutes = finiteNumber(minutesText);
    const std::optional<double> seconds = finiteNumber(text.substr(colon + 1));
    // Minutes must be whole and written without a dot (even "1.0" is refused), and seconds must
    // lie in [0, 60), so "1:60" fails.
    if (!minutes || !seconds || *minutes < 0 || std::floor(*minutes) != *minutes || *seconds < 0 ||
        *seconds >= 60 || minutesText.find('.') != std::string::npos)
        return std::nullopt;
    return *minutes * 60 + *seconds;
}

}  // namespace

CLI::Validator numberRange(double low, double high, bool lowIncluded) {
    // numberRange(0, 100, false) reads "above 0, up to 100".
    const std::string range = lowIncluded ? "from " + plain(low) + " to " + plain(high)
                                          : "above " + plain(low) + ", up to " + plain(high);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const std::optional<double> value = finiteNumber(text);
            if (!value) return "'" + text + "' is not a number: give a number " + range;
            // With lowIncluded false the bound itself fails, so a tempo of 0 is refused.
            const bool aboveLow = lowIncluded ? *value >= low : *value > low;
            if (!aboveLow || *value > high)
                return text + " is out of range: give a number " + range;
            return {};
        },
        "NUMBER " + range);
}

CLI::Validator wholeNumberRange(int low, int high) {
    const std::string range = "from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const std::optional<double> value = finiteNumber(text);
            // A value equal to its floor counts as whole, so "4.0" and "1e1" (10) pass.
            if (!value || std::floor(*value) != *value)
                return "'" + text + "' is not a whole number: give a whole number " + range;
            if (*value < low || *value > high)
                return text + " is out of range: give a whole number " + range;
            return {};
        },
        "INTEGER " + range);
}

CLI::Validator songTime() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::optional<double> seconds = parseSongTime(text);
            // This catches plain negative seconds such as "-5".
            if (!seconds || *seconds < 0)
                return "'" + text +
                       "' is not a time in the song: give seconds (90) or minutes "
                       "and seconds (1:30)";
            char converted[32];
            // %.17g writes the double back without losing precision, so "1:30" becomes "90".
            std::snprintf(converted, sizeof converted, "%.17g", *seconds);
            text = converted;
            return {};
        },
        "S|M:SS");
}

CLI::Validator oneOf(std::initializer_list<std::string> values) {
    // Copied into a vector, since the initializer_list's array ends with this call while the
    // lambda lives on.
    const std::vector<std::string> list(values);
    std::string names;
    for (const std::string& value : list)
        names += (names.empty() ? "" : ", ") + value;
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            for (const std::string& value : list)
                if (text == value) return {};
            return "'" + text + "' is not one of the choices: " + names;
        },
        "{" + names + "}");
}

std::string minutesAndSeconds(double seconds) {
    // Negative input counts as 0 and fractions are dropped: 65.4 gives "1:05", and 3600 gives
    // "60:00", since minutes never wrap into hours.
    const long whole = std::lround(std::floor(std::max(0.0, seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace lantern::app
