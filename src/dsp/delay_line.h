#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace lantern {

// A delay line: a ring of power-of-two length whose indexes wrap with a mask. Each write goes
// to the write index and moves it on by one; reads either go back a delay from the newest
// sample or interpolate between absolute indexes.
class DelayLine {
  public:
    // A delay split into whole samples and the fraction between them.
    struct Tap {
        uint32_t whole = 0;
        float fraction = 0.0f;
    };

    explicit DelayLine(uint32_t length);  // a power of two

    uint32_t length() const { return mask_ + 1; }
    uint32_t writeIndex() const { return writeIndex_; }

    void write(float x) {
        buffer_[writeIndex_] = x;
        writeIndex_ = (writeIndex_ + 1) & mask_;
    }

    // The sample at `index`, wrapped into the ring.
    float at(uint32_t index) const { return buffer_[index & mask_]; }

    // Reduces a delay in samples, of any size or sign, to a tap within the line.
    Tap tapFor(double samples) const;
    // The sample written `tap` frames before the next write, linearly interpolated in float.
    float read(const Tap& tap) const {
        const float newer = at(writeIndex_ - tap.whole);
        const float older = at(writeIndex_ - tap.whole - 1);
        return (1.0f - tap.fraction) * newer + tap.fraction * older;
    }

    // At t (0..1) from index i to i + 1, in double: a straight line, or the four-point cubic
    // through i - 1 .. i + 2.
    double linearAt(uint32_t i, double t) const {
        const double b = at(i);
        return b + t * (at(i + 1) - b);
    }
    double cubicAt(uint32_t i, double t) const {
        const double a = at(i - 1), b = at(i);
        const double c = at(i + 1), d = at(i + 2);
        const double c1 = (c - a) * 0.5;
        const double c3 = (d - a) * 0.5 + 1.5 * (b - c);
        const double c2 = a - b + c1 - c3;
        return b + t * (c1 + t * (c2 + t * c3));
    }

  private:
    AlignedArray<float> buffer_;
    uint32_t mask_;
    uint32_t writeIndex_ = 0;
};

}  // namespace lantern
