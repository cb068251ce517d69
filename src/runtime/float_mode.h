#pragma once

namespace lantern {

// Puts the calling thread's floating-point unit into the mode the engine assumes: denormal
// results flush to zero and denormal inputs read as zero, so decaying filters and reverb tails
// never fall onto the slow denormal path. Float-to-integer conversions truncate in C++ already.
// The setting is per thread; the render path sets it at the start of every render call.
void setFloatMode();

}  // namespace lantern
