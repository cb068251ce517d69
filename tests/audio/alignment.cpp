/*
 * Finds how far a captured mono signal is shifted against a reference by cross-correlating them
 * with a radix-2 FFT. bestLag zero-pads both into buffers of one power-of-two size, transforms
 * them, multiplies the capture's spectrum by the conjugate of the reference's, transforms back,
 * and takes the lag with the largest real value.
 */
#include "alignment.h"

#include <cmath>
#include <complex>
#include <vector>

namespace lantern::test {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<Complex>& a, bool inverse) {
    const size_t n = a.size();
    // Puts the elements into bit-reversed index order first, so the butterflies below can combine
    // neighbours in place.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2 * M_PI / static_cast<double>(length) * (inverse ? 1 : -1);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            Complex w(1);
            for (size_t k = 0; k < length / 2; ++k) {
                const Complex u = a[i + k];
                const Complex v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

}  // namespace

size_t bestLag(std::span<const float> capture, std::span<const float> reference) {
    size_t n = 1;
    // The size covers both lengths together so the circular correlation cannot wrap lags from the
    // other direction onto the ones searched; 3000 and 2000 samples give 8192.
    while (n < capture.size() + reference.size())
        n <<= 1;
    std::vector<Complex> x(n), y(n);
    for (size_t i = 0; i < capture.size(); ++i)
        x[i] = capture[i];
    for (size_t i = 0; i < reference.size(); ++i)
        y[i] = reference[i];
    fft(x, false);
    fft(y, false);
    for (size_t i = 0; i < n; ++i)
        x[i] *= std::conj(y[i]);
    // The inverse is not divided by n; only the largest value is wanted, so the scale does not
    // matter.
    fft(x, true);
    size_t best = 0;
    for (size_t lag = 1; lag < capture.size(); ++lag)
        if (x[lag].real() > x[best].real()) best = lag;
    return best;
}

}  // namespace lantern::test
