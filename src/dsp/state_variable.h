#pragma once

#include "dsp/signal_guard.h"

namespace lantern {

// The step of a Chamberlin state-variable filter, shared by the voice filters, the subtractive
// instrument's filters and the noise colouring of the wavetable instrument and the distortion.
// The low-pass and band-pass states are kept between samples; the high-pass is computed on the
// way and returned. f is the frequency coefficient, q the damping.
//
// A policy says in which type the step computes and how a new state value is stored:
// PlainFloat computes in float and stores as it is; HeldDouble computes in double and stores
// the float held within the loop ceiling, for settings that would make the filter blow up.
struct PlainFloat {
    using Wide = float;
    static float store(float x) { return x; }
};

// Computes in float and holds each stored state within the loop ceiling, for filters whose
// settings (a negative damping, say) can make them grow without bound.
struct HeldFloat {
    using Wide = float;
    static float store(float x) { return holdWithinCeiling(x); }
};

template <typename Policy = PlainFloat>
inline typename Policy::Wide stateVariableStep(float& low, float& band, typename Policy::Wide f,
                                               typename Policy::Wide q,
                                               typename Policy::Wide input) {
    low = Policy::store(low + f * band);
    const typename Policy::Wide high = input - low - q * band;
    band = Policy::store(band + f * high);
    return high;
}

// The input of a pass that feeds the filter nothing: -0 rather than 0, so that input - low is
// exactly -low whatever the sign of a zero low.
constexpr float NO_INPUT = -0.0f;

}  // namespace lantern
