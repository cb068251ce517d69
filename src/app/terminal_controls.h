#pragma once

#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace lantern::app {

// What the keys of a terminal ask of the player.
enum class KeyAction {
    TOGGLE_PAUSE,   // space
    BACK_SHORT,     // left arrow: 5 s back
    FORWARD_SHORT,  // right arrow: 5 s on
    FORWARD_LONG,   // up arrow: 30 s on
    BACK_LONG,      // down arrow: 30 s back
    TEMPO_UP,       // +  (also =, the same key without shift)
    TEMPO_DOWN,     // -
    VOLUME_DOWN,    // 9
    VOLUME_UP,      // 0
    QUIT,           // q, Q, Enter
};

// One line that names the keys, shown above the status line.
constexpr const char* KEYS_HELP =
    "space pause  <- -> 5 s  up/down 30 s  + - tempo  9 0 volume  q quit";

// The actions in what a terminal sent. Arrows come as ESC [ A..D or ESC O A..D; bytes of no
// meaning are skipped. An escape sequence cut off at the end of the bytes is dropped.
std::vector<KeyAction> decodeKeys(std::string_view bytes);

// Standard input as a key reader for the time the player runs: keys arrive one by one and
// are not echoed; the terminal gets its settings back when this ends. Signals from the
// keyboard (Ctrl+C) still work.
class KeyboardInput {
  public:
    KeyboardInput();
    ~KeyboardInput();
    KeyboardInput(const KeyboardInput&) = delete;
    KeyboardInput& operator=(const KeyboardInput&) = delete;

    // True when standard input is a terminal and this program has it (it runs in the
    // foreground): only then are keys read.
    static bool available();

    // What is waiting on standard input; "" when nothing is, or when the program was moved to
    // the background meanwhile.
    std::string readWaiting();

  private:
    termios saved_{};
    bool changed_ = false;
};

}  // namespace lantern::app
