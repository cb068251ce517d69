/*
 * Generates the manual page and the bash completion script from a CLI11 App's own subcommands and
 * options, and registers two hidden flags that print them. Both generators walk the same lists:
 * commands() for the subcommands and visibleOptions() for the options that have a group. roff()
 * escapes every piece of text that goes into the manual page. Each flag throws CLI::CallForVersion
 * carrying the finished text and exit code 0, which ends parsing the way --version does.
 */
#include "app/command_docs.h"

#include <cstdio>
#include <sstream>

#include <lantern/lantern.h>

namespace lantern::app {

namespace {

// Text as roff shows it literally: backslashes doubled, hyphens kept as hyphens, and no line
// starting with a control character.
std::string roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // A '.' or '\'' at a line start would be read as a roff request; the zero-width \& in
        // front makes it plain text, e.g. ".foo" becomes "\&.foo".
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // A backslash becomes \e, roff's printable backslash, and '-' becomes \-, so option names
        // such as "--output" print as minus signs.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // Only the character right after a newline (or the very first one) counts as a line start,
        // so a dot in mid-line is left as it is.
        lineStart = c == '\n';
    }
    return out;
}

std::vector<const CLI::App*> commands(const CLI::App& app) {
    std::vector<const CLI::App*> list;
    // An empty filter returns every subcommand, and both generators list them in the same order.
    for (const CLI::App* command : app.get_subcommands({}))
        list.push_back(command);
    return list;
}

// The options a user sees: not the hidden ones (no group).
std::vector<const CLI::Option*> visibleOptions(const CLI::App& command) {
    std::vector<const CLI::Option*> list;
    for (const CLI::Option* option : command.get_options())
        if (!option->get_group().empty()) list.push_back(option);
    return list;
}

std::string optionSynopsis(const CLI::Option& option) {
    // With these arguments CLI11 joins all of the option's names with commas, e.g. "-o,--output";
    // the completion script later splits them at the commas.
    std::string names = option.get_name(false, true);
    // Only a non-positional option that takes a value gets a value name after it; an empty type
    // name falls back to VALUE.
    if (option.get_items_expected_max() > 0 && !option.get_positional()) {
        std::string type = option.get_type_name();
        names += " " + (type.empty() ? std::string("VALUE") : type);
    }
    return names;
}

}  // namespace

std::string manPage(const CLI::App& app) {
    std::ostringstream out;
    // The .TH fields are the name, section 1, an empty date, the source "lantern
    // MAJOR.MINOR.PATCH" taken from the header's macros, and the manual's title.
    out << ".TH LANTERN 1 \"\" \"lantern " << LANTERN_VERSION_STRING << "\" \"User Commands\"\n"
        << ".SH NAME\nlantern \\- play, render and make songs that carry their own synthesizer\n"
        << ".SH SYNOPSIS\n.B lantern\n.br\n.B lantern\n.I SONG\n";
    // The synopsis has one line per subcommand; the top-level options are listed only under
    // OPTIONS.
    for (const CLI::App* command : commands(app))
        out << ".br\n.B lantern " << command->get_name() << "\n.RI [ OPTIONS ]\n";
    out << ".SH DESCRIPTION\n"
        << roff(app.get_description()) << "\n.PP\n"
        << roff(app.get_footer()) << "\n";
    out << ".SH OPTIONS\n";
    for (const CLI::Option* option : visibleOptions(app))
        out << ".TP\n.B " << roff(optionSynopsis(*option)) << "\n"
            << roff(option->get_description()) << "\n";
    out << ".SH COMMANDS\n";
    for (const CLI::App* command : commands(app)) {
        out << ".SS " << command->get_name() << "\n" << roff(command->get_description()) << "\n";
        for (const CLI::Option* option : visibleOptions(*command))
            out << ".TP\n.B " << roff(optionSynopsis(*option)) << "\n"
                << roff(option->get_description()) << "\n";
    }
    // These exit codes match CommandFailure (1) and StoppedBySignal (128 plus the signal: 2 for
    // SIGINT gives 130, 15 for SIGTERM gives 143).
    out << ".SH ENVIRONMENT\n.TP\n.B LANTERN_AUDIO\nThe audio output when \\-\\-audio is not "
           "given: sdl or null.\n"
        << ".SH EXIT STATUS\n0 done; 1 the command failed (one line on standard error says what "
           "and where); 2 the command line is wrong; 130 and 143 playback stopped by SIGINT or "
           "SIGTERM.\n";
    return out.str();
}

std::string bashCompletion(const CLI::App& app) {
    std::ostringstream out;
    out << "# bash completion for lantern\n_lantern() {\n"
        << "    local current=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]} words\n"
        << "    if [[ $COMP_CWORD -eq 1 ]]; then\n        words=\"";
    for (const CLI::App* command : commands(app))
        out << command->get_name() << " ";
    out << "--help --version\"\n    else\n        case $command in\n";
    for (const CLI::App* command : commands(app)) {
        out << "            " << command->get_name() << ") words=\"";
        for (const CLI::Option* option : visibleOptions(*command))
            if (!option->get_positional()) out << option->get_name(false, true) << " ";
        out << "\" ;;\n";
    }
    // The ${words//,/ } expansion turns comma-joined names such as "-o,--output" into separate
    // words for compgen.
    out << "        esac\n        words=${words//,/ }\n    fi\n"
        << "    if [[ $current == -* ]]; then\n"
        << "        mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$current\")\n"
        << "    else\n"
        << "        mapfile -t COMPREPLY < <(compgen -W \"$([[ $COMP_CWORD -eq 1 ]] && echo "
           "\"$words\")\" -f -- \"$current\")\n"
        << "    fi\n}\ncomplete -o filenames -F _lantern lantern\n";
    return out.str();
}

void addCommandDocOptions(CLI::App& app) {
    // No group: hidden from --help; the build runs them to write the installed documents.
    app.add_flag_callback(
           "--man-page", [&app] { throw CLI::CallForVersion(manPage(app), 0); },
           "Print the manual page")
        ->group("");
    app.add_flag_callback(
           "--bash-completion", [&app] { throw CLI::CallForVersion(bashCompletion(app), 0); },
           "Print the bash completion script")
        ->group("");
}

}  // namespace lantern::app
