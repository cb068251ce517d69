#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace lantern::test {

// Measurements on rendered audio.

double rms(std::span<const float> signal);
double peak(std::span<const float> signal);
// 20 log10(x), with silence at -400 dB.
double toDb(double amplitude);

// Magnitude of the Hann-windowed DTFT at `frequency`, normalised so that a sine of amplitude A
// whose frequency is `frequency` reads A.
double toneAmplitude(std::span<const float> signal, double frequency, double sampleRate = 44100.0);

// The frequency of the strongest component between low and high, refined to a small fraction
// of a hertz on a long stationary signal.
double dominantFrequency(std::span<const float> signal, double low, double high,
                         double sampleRate = 44100.0);

// Discrete Fourier transform of a signal whose length is a power of two.
std::vector<std::complex<double>> fft(std::span<const float> signal);

// Hann-windowed magnitude spectrum of a signal whose length n is a power of two: bins 0..n/2,
// bin k at k * sampleRate / n, normalised like toneAmplitude.
std::vector<double> magnitudeSpectrum(std::span<const float> signal);

// Difference of two frequencies in cents.
double cents(double frequency, double reference);

// Index of the first sample whose magnitude reaches `threshold`, or -1.
long onsetIndex(std::span<const float> signal, double threshold, size_t from = 0);

// One channel of an interleaved stereo buffer.
std::vector<float> channel(std::span<const float> interleaved, int which);

}  // namespace lantern::test
