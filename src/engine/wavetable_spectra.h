#pragma once

namespace lantern {

// The 69 single-cycle waveforms the wavetable banks are built from. Waveforms 0..5 and 63..68
// are formulas over all 513 harmonics the ladder can hold; 6..62 come from the byte table of
// harmonic amplitudes, which reaches harmonic 127.
constexpr int WAVEFORM_COUNT = 69;

enum Waveform : int {
    WAVEFORM_SAWTOOTH = 0,
    WAVEFORM_SQUARE = 1,
    WAVEFORM_TRIANGLE = 2,
    WAVEFORM_PULSE_TRAIN = 3,
    WAVEFORM_SINE = 4,
    WAVEFORM_SCATTERED = 5,
};

// Amplitude of harmonic k (0 is the constant part) of a waveform; harmonics are summed as
// sines, so a negative amplitude flips that harmonic's phase. 0 outside 0..68.
double harmonicAmplitude(int waveform, int k);

// The waveform's name as the documentation and the patch tools show it; "" outside 0..68.
const char* waveformName(int waveform);

}  // namespace lantern
