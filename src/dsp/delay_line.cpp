#include "dsp/delay_line.h"

#include <cmath>

namespace lantern {

DelayLine::DelayLine(uint32_t length) : buffer_(length), mask_(length - 1) {}

DelayLine::Tap DelayLine::tapFor(double samples) const {
    const double span = length();
    double within = std::fmod(samples, span);
    if (within < 0.0) within += span;  // may round up to span itself, which the mask wraps
    const double whole = std::floor(within);
    Tap tap;
    tap.whole = static_cast<uint32_t>(whole) & mask_;
    tap.fraction = static_cast<float>(within - whole);
    return tap;
}

}  // namespace lantern
