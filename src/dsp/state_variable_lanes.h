#pragma once

#include <cstdint>

namespace lantern {

// Which signal of a state-variable filter a lane run writes back.
enum StateVariableTap : int32_t {
    TAP_LOW = 1,
    TAP_HIGH = 2,
    TAP_BAND = 3,
    TAP_NOTCH = 4,  // low + high
};

// Up to LANES independent state-variable filters that run side by side in vector lanes: lane k
// of every array belongs to filter k. Lanes nobody uses hold zeros and stay silent.
struct StateVariableLanes {
    static constexpr int LANES = 16;

    alignas(64) float f[LANES] = {};     // frequency coefficient
    alignas(64) float q[LANES] = {};     // damping
    alignas(64) float gain[LANES] = {};  // applied to the tapped signal
    alignas(64) float low[LANES] = {};
    alignas(64) float band[LANES] = {};
};

// Runs the first `lanes` filters over `count` frames of StateVariableLanes::LANES floats (64-byte
// aligned): frame i holds sample i of every filter, read as the input and overwritten
// with the gained tap. Each sample takes two steps of the filter
// with the same input (2x oversampling), and every lane does the float arithmetic of
// stateVariableStep in the same order, so the results are those of running the filters one by
// one, on every instruction set.
void runStateVariableLanes(StateVariableTap tap, StateVariableLanes& filters, int lanes,
                           float* frames, int count);

}  // namespace lantern
