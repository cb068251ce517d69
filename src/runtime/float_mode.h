#pragma once

#include <cstdint>

namespace lantern {

// Puts the calling thread's floating-point unit into the mode the engine assumes: denormal
// results flush to zero and denormal inputs read as zero, so decaying filters and reverb tails
// never fall onto the slow denormal path. Float-to-integer conversions truncate in C++ already.
// The setting is per thread; the render path sets it at the start of every render call.
void setFloatMode();

// The calling thread's floating-point control word, and setting it back.
uint64_t floatControlWord();
void setFloatControlWord(uint64_t word);

// Gives the calling thread its floating-point mode back at the end of the scope: a host's own
// thread that the engine renders on keeps its mode.
class KeepFloatMode {
  public:
    KeepFloatMode() : saved_(floatControlWord()) {}
    ~KeepFloatMode() { setFloatControlWord(saved_); }
    KeepFloatMode(const KeepFloatMode&) = delete;
    KeepFloatMode& operator=(const KeepFloatMode&) = delete;

  private:
    uint64_t saved_;
};

}  // namespace lantern
