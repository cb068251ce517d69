#pragma once

#include <span>

namespace lantern::test {

// Integrated loudness of an interleaved stereo signal in LUFS, measured as EBU R128 asks (ITU-R
// BS.1770): both channels K-weighted (a high shelf of +4 dB above about 1.7 kHz and a high-pass
// at about 38 Hz), their mean squares summed over 400 ms blocks that overlap by 75 %, and the
// blocks averaged after two gates: an absolute one at -70 LUFS and a relative one 10 LU below
// the loudness of the blocks that passed the first. A stereo 1 kHz sine whose samples peak at
// -23 dBFS reads -23 LUFS. Returns -400 for a signal with no block above the absolute gate.
double integratedLoudness(std::span<const float> interleavedStereo, double sampleRate = 44100.0);

}  // namespace lantern::test
