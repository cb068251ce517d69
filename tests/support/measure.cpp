/*
 * Measures rendered float audio at a default rate of 44.1 kHz: levels, the amplitude at one
 * frequency by a Hann-windowed DTFT, a frequency search built on that probe, an in-place radix-2
 * FFT with a windowed spectrum, and small conversions. dominantFrequency probes toneAmplitude many
 * times, each probe walking the whole signal.
 */
#include "support/measure.h"

#include <cmath>
#include <numbers>

namespace lantern::test {

double rms(std::span<const float> signal) {
    // An empty signal reads 0 rather than dividing by a zero size.
    if (signal.empty()) return 0.0;
    double sum = 0.0;
    for (float x : signal)
        sum += static_cast<double>(x) * x;
    return std::sqrt(sum / signal.size());
}

double peak(std::span<const float> signal) {
    double p = 0.0;
    for (float x : signal)
        p = std::max(p, std::fabs(static_cast<double>(x)));
    return p;
}

double toDb(double amplitude) {
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -400.0;
}

double toneAmplitude(std::span<const float> signal, double frequency, double sampleRate) {
    const size_t n = signal.size();
    // With fewer than two samples the window's n - 1 denominator would be zero.
    if (n < 2) return 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // The symmetric Hann window sums to about n/2; dividing by that sum and doubling restores
        // the half of a real sine that sits at the negative frequency, so amplitude A reads A.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        re += signal[i] * hann * std::cos(w * i);
        im -= signal[i] * hann * std::sin(w * i);
        windowSum += hann;
    }
    return 2.0 * std::hypot(re, im) / windowSum;
}

double dominantFrequency(std::span<const float> signal, double low, double high,
                         double sampleRate) {
    // Coarse scan at a quarter of the window's resolution, then golden-section refinement of
    // the main lobe's maximum.
    const double step = sampleRate / signal.size() / 4.0;
    double best = low, bestAmplitude = -1.0;
    for (double f = low; f <= high; f += step) {
        const double a = toneAmplitude(signal, f, sampleRate);
        if (a > bestAmplitude) bestAmplitude = a, best = f;
    }
    // The true maximum lies within one step of the best coarse probe, so the bracket spans two
    // steps, half a bin, inside the Hann main lobe of four bins, which has a single peak.
    double a = best - step, b = best + step;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    // Each round keeps 0.618 of the bracket; after 60 rounds about 3e-13 of it is left.
    for (int i = 0; i < 60; ++i) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (toneAmplitude(signal, c, sampleRate) > toneAmplitude(signal, d, sampleRate)) {
            b = d;
        } else {
            a = c;
        }
    }
    return (a + b) / 2.0;
}

std::vector<std::complex<double>> fft(std::span<const float> signal) {
    const size_t n = signal.size();
    std::vector<std::complex<double>> x(signal.begin(), signal.end());
    // Bit-reversal permutation: j counts i with its bits reversed, carrying from the top bit down;
    // for n = 8, i = 1 swaps with 4 and i = 3 with 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Butterflies over stages of doubling length, the twiddle t stepping by e^(-2 pi i / len); the
    // output is not scaled by n.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / len);
        for (size_t start = 0; start < n; start += len) {
            std::complex<double> t = 1.0;
            for (size_t k = 0; k < len / 2; ++k, t *= w) {
                const std::complex<double> u = x[start + k], v = x[start + k + len / 2] * t;
                x[start + k] = u + v;
                x[start + k + len / 2] = u - v;
            }
        }
    }
    return x;
}

std::vector<double> magnitudeSpectrum(std::span<const float> signal) {
    const size_t n = signal.size();
    std::vector<float> windowed(n);
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        windowed[i] = static_cast<float>(signal[i] * hann);
        windowSum += hann;
    }
    const auto x = fft(windowed);
    std::vector<double> magnitude(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        magnitude[k] = 2.0 * std::abs(x[k]) / windowSum;
    return magnitude;
}

double cents(double frequency, double reference) {
    return 1200.0 * std::log2(frequency / reference);
}

long onsetIndex(std::span<const float> signal, double threshold, size_t from) {
    for (size_t i = from; i < signal.size(); ++i) {
        // The first index at or after `from` whose magnitude reaches the threshold wins.
        if (std::fabs(signal[i]) >= threshold) return static_cast<long>(i);
    }
    return -1;
}

std::vector<float> channel(std::span<const float> interleaved, int which) {
    std::vector<float> out;
    out.reserve(interleaved.size() / 2);
    // Index 0 takes the left samples, 1 the right.
    for (size_t i = static_cast<size_t>(which); i < interleaved.size(); i += 2)
        out.push_back(interleaved[i]);
    return out;
}

}  // namespace lantern::test
