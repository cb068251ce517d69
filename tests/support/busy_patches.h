#pragma once

#include "instruments/patch_bus_instrument.h"
#include "instruments/subtractive_instrument.h"

namespace lantern::test {

// Patches that keep every part of a voice instrument at work, shared by the render-path tests
// and the voice benchmarks. The envelopes are left to the caller.

// All four oscillators with pulse thresholds, sweeps and a sync, both filters driven and
// resonant under the modulation envelope, glide, bends and pans.
void loadBusySubtractivePatch(SubtractiveInstrument& instrument, int polyphony);

// Two oscillators in FM (the second's depth from envelope 2), ring modulation under envelope 3,
// noise through a band-pass under envelope 2, the sample-and-hold, a mix scaled by velocity and
// a cutoff envelope.
void loadBusyPatchBusPatch(PatchBusInstrument& instrument, int polyphony);

}  // namespace lantern::test
