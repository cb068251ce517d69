#pragma once

namespace lantern {

// The processing quantum: every unit renders exactly this many frames per call.
constexpr int RENDER_BLOCK = 128;

// The engine's near-silence: cleared blocks hold it instead of 0, which keeps sums of many
// quiet signals away from denormal numbers.
constexpr float TINY = 1e-12f;

// Recursive computations pass their state through this to drop magnitudes below ~1e-12 to 0.
// (The build never enables -ffast-math, so the two roundings are kept.) The double form is for
// state computed in double before it is stored as float.
inline float flushTiny(float x) {
    return (x + TINY) - TINY;
}
inline double flushTiny(double x) {
    return (x + 1e-12) - 1e-12;
}

}  // namespace lantern
