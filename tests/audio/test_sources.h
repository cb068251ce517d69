#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/render_source.h"

namespace lantern::test {

// Left carries the stream's frame number, right its negative: any dropped, repeated or
// reordered frame shows. The numbers are scaled by 2^-24, exactly, to stay within the full
// scale that the device limits its output to.
class CountingSource : public RenderSource {
  public:
    void render(float* out, int frames) override {
        for (int i = 0; i < frames; ++i, ++next_) {
            out[2 * i] = value(next_);
            out[2 * i + 1] = -value(next_);
        }
        rendered.fetch_add(1);
    }
    // The frames the source gives from frame `first` on, for comparison.
    static std::vector<float> expected(int64_t first, int64_t frames) {
        std::vector<float> out;
        for (int64_t f = first; f < first + frames; ++f) {
            out.push_back(value(f));
            out.push_back(-value(f));
        }
        return out;
    }
    static float value(int64_t frame) { return static_cast<float>(frame) * 0x1p-24f; }
    std::atomic<int> rendered{0};

  private:
    int64_t next_ = 0;
};

// A signal given per frame by a function of the frame number, the same on both channels.
class SignalSource : public RenderSource {
  public:
    explicit SignalSource(std::function<float(int64_t)> signal) : signal_(std::move(signal)) {}
    void render(float* out, int frames) override {
        for (int i = 0; i < frames; ++i, ++next_)
            out[2 * i] = out[2 * i + 1] = signal_(next_);
    }

  private:
    std::function<float(int64_t)> signal_;
    int64_t next_ = 0;
};

// A sine of `frequency` Hz and `amplitude` between frames [from, to).
inline std::function<float(int64_t)> toneBurst(double frequency, double amplitude, int64_t from,
                                               int64_t to) {
    return [=](int64_t n) {
        if (n < from || n >= to) return 0.0f;
        return static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * n / 44100.0));
    };
}

}  // namespace lantern::test
