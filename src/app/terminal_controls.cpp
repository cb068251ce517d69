/*
 * Turns what the terminal sends into player actions and prepares standard input for reading them.
 * KeyboardInput switches the terminal to unbuffered, unechoed input for its lifetime and restores
 * the saved settings when destroyed. readWaiting returns whatever bytes have arrived without
 * blocking, and decodeKeys maps those bytes to KeyAction values. Callers check available first, so
 * that only a terminal the program holds in the foreground is changed.
 */
#include "app/terminal_controls.h"

#include <signal.h>
#include <unistd.h>

namespace lantern::app {

std::vector<KeyAction> decodeKeys(std::string_view bytes) {
    std::vector<KeyAction> actions;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b') {
            // A lone ESC, or one not followed by [ or O, is skipped by itself; the bytes after it
            // are then decoded as ordinary keys.
            if (i + 2 >= bytes.size() || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')) continue;
            switch (bytes[i + 2]) {
                case 'A':
                    actions.push_back(KeyAction::FORWARD_LONG);
                    break;
                case 'B':
                    actions.push_back(KeyAction::BACK_LONG);
                    break;
                case 'C':
                    actions.push_back(KeyAction::FORWARD_SHORT);
                    break;
                case 'D':
                    actions.push_back(KeyAction::BACK_SHORT);
                    break;
                default:
                    break;
            }
            // Three bytes are consumed even for an unknown final letter, so ESC [ X yields nothing
            // and decoding resumes after the X.
            i += 2;
            continue;
        }
        switch (c) {
            case ' ':
                actions.push_back(KeyAction::TOGGLE_PAUSE);
                break;
            case '+':
            case '=':
                actions.push_back(KeyAction::TEMPO_UP);
                break;
            case '-':
                actions.push_back(KeyAction::TEMPO_DOWN);
                break;
            case '9':
                actions.push_back(KeyAction::VOLUME_DOWN);
                break;
            case '0':
                actions.push_back(KeyAction::VOLUME_UP);
                break;
            case 'q':
            case 'Q':
            case '\n':
            case '\r':
                actions.push_back(KeyAction::QUIT);
                break;
            default:
                break;
        }
    }
    return actions;
}

bool KeyboardInput::available() {
    return ::isatty(STDIN_FILENO) != 0 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

KeyboardInput::KeyboardInput() {
    // If the settings cannot be read, changed_ stays false and the destructor leaves the terminal
    // alone.
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios keys = saved_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN and VTIME of 0 make read return at once with whatever is waiting, possibly nothing.
    // ISIG is left set, which keeps Ctrl+C working.
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    changed_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

KeyboardInput::~KeyboardInput() {
    if (!changed_) return;
    // Moved to the background meanwhile, the program would be stopped for changing the
    // terminal's settings; it gives them back all the same.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ignore, &previous);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    ::sigaction(SIGTTOU, &previous, nullptr);
}

std::string KeyboardInput::readWaiting() {
    // A program moved to the background reads nothing: the terminal would stop it.
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return {};
    char bytes[64];
    // At most 64 bytes are read per call; the rest stays queued for the next call. A failed read
    // gives an empty string.
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    return n > 0 ? std::string(bytes, static_cast<size_t>(n)) : std::string();
}

}  // namespace lantern::app
