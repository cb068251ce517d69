/*
 * Decides what the first command-line word means before CLI11 parses the arguments. An exact
 * subcommand name is left alone, and a word that looks like a song gets "play" put in front of it.
 * Any other word fails with the nearest command by edit distance as a suggestion. argumentsToParse
 * is the entry point; the helpers only read the App's subcommand names and the file system.
 */
#include "app/command_line.h"

#include <sys/stat.h>

#include <algorithm>

namespace lantern::app {

namespace {

// Levenshtein distance kept in one row: row[j] is the cost of turning a's first i characters into
// b's first j, and diagonal carries the previous row's row[j-1]. Example: "plya" to "play" is 2,
// since two substitutions are needed.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool looksLikeSong(const std::string& word) {
    struct stat info;
    // Any path that stat can reach counts, whatever its name; otherwise the ending decides, and
    // the word must be longer than it, so ".song" by itself does not count.
    if (::stat(word.c_str(), &info) == 0) return true;
    for (const char* ending : {".song", ".json", ".mid", ".midi"}) {
        const std::string suffix(ending);
        if (word.size() > suffix.size() &&
            word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

}  // namespace

FirstWord classifyFirstWord(const CLI::App& app, const std::string& word) {
    FirstWord result;
    size_t best = std::string::npos;
    for (const CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        // An exact match returns the default COMMAND with no suggestion.
        if (name == word) return result;
        const size_t distance = editDistance(word, name);
        // Close enough to be a slip of the fingers: up to two edits, fewer for short names.
        if (distance < best && distance <= std::min<size_t>(2, name.size() / 2)) {
            best = distance;
            result.suggestion = name;
        }
    }
    result.kind = looksLikeSong(word) ? FirstWord::SONG : FirstWord::UNKNOWN;
    return result;
}

std::vector<std::string> argumentsToParse(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Only a non-empty first word that is not an option is checked, so "lantern" alone and
    // "lantern --help" pass through unchanged.
    if (!args.empty() && !args.front().empty() && args.front()[0] != '-') {
        const FirstWord first = classifyFirstWord(app, args.front());
        if (first.kind == FirstWord::SONG) args.insert(args.begin(), "play");
        if (first.kind == FirstWord::UNKNOWN) {
            std::string message = "'" + args.front() + "' is neither a command nor a song file";
            if (!first.suggestion.empty()) message += "; did you mean '" + first.suggestion + "'?";
            throw CLI::ValidationError(message + " (lantern --help lists the commands)");
        }
    }
    // CLI11 takes this vector last word first, so the reversal happens after "play" has been
    // inserted.
    std::reverse(args.begin(), args.end());
    return args;
}

}  // namespace lantern::app
