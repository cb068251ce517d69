#pragma once

#include <cstdint>

#include "runtime/scalar_math.h"

namespace lantern {

class WavetableBank;

constexpr int MAX_UNISON = 7;

enum Interpolation : int32_t {
    INTERPOLATION_NONE = 0,  // the nearest lower sample
    INTERPOLATION_LINEAR = 1,
    INTERPOLATION_CUBIC = 2,  // Catmull-Rom
};

// The phase shift of a phase-modulation bracket (1 + amount x input, plus the feedback term), in
// phase units: a bracket of 1 shifts by a third of a cycle (2^32 / 3 rounded to float);
// products outside the 32-bit range (and NaN) give 0x80000000.
inline uint32_t modulationShift(double bracket) {
    constexpr double THIRD_OF_CYCLE = 1431655808.0;
    return static_cast<uint32_t>(truncToInt(bracket * THIRD_OF_CYCLE));
}

// One wavetable oscillator or LFO. Phases are 32-bit fixed point, 2^32 to the cycle: the top
// 11 bits index a table of the bank and the low 21 bits are the fraction. A zero-filled record
// is a valid start.
struct OscillatorState {
    int32_t interpolation = INTERPOLATION_NONE;  // other values render nothing
    uint32_t phaseOffset = 0;                    // added to every phase before the table read
    uint32_t phase = 0;                          // the main oscillator, relative to phaseOffset
    uint32_t unisonPhase[MAX_UNISON] = {};
    uint32_t subPhase = 0;
    uint32_t increment = 0;       // phase step per output sample; the owner sets it every block
    int32_t resolutionShift = 0;  // the table index loses this many low bits (taken mod 32)
    float modulationAmount = 0.0f;
    float feedbackAmount = 0.0f;
    float subLevel = 0.0f;     // an oscillator one octave down; 0 or less switches it off
    int32_t unisonCount = 0;   // detuned copies, 0..7; more are played as 7
    int32_t unisonSpread = 0;  // total increment spread of the unison stack
    float lastOutput = 0.0f;
    float unisonLastOutput[MAX_UNISON] = {};
    float warp = 0.0f;  // -1..1 exclusive: how far the middle of the table moves within the cycle
};

// Renders `count` samples, `stride` floats apart, into `output`. The float just before each
// output sample is that sample's phase-modulation input; it is read only while
// modulationAmount is not 0. The main oscillator overwrites the output, the unison copies and
// the sub-oscillator add to it. With unison copies, `increment` is left at the main
// oscillator's, the lowest of the stack. Returns 0. Allocates nothing and takes no lock.
int renderWavetable(const WavetableBank& bank, OscillatorState& state, float* output, int count,
                    int stride);

// The LFO's value for the coming `count` samples, read with cubic interpolation from the
// richest level at the current phase; the phase then advances by `count` increments.
float readWavetableLfo(const WavetableBank& bank, OscillatorState& state, int count);

}  // namespace lantern
