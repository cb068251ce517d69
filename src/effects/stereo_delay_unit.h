#pragma once

#include <cstdint>

#include "dsp/delay_line.h"
#include "engine/unit.h"

namespace lantern {

// Stereo feedback delay whose times follow the song's tempo (type 28). Each side filters its
// feedback with a one-pole low-pass and a high-frequency shelf, the two feedback signals can be
// cross-mixed up to a full swap (ping-pong), and the taps can also go to the output directly.
class StereoDelayUnit : public ProcessingUnit {
  public:
    enum Param {
        MIX = 0,  // weight of the wet signal; 0 switches the unit off. The dry signal stays.
        FEEDBACK_LEFT = 1,
        FEEDBACK_RIGHT = 2,
        LOW_PASS_LEFT = 3,  // one-pole coefficient 0..1, 1 = no filtering
        LOW_PASS_RIGHT = 4,
        SHELF_LEFT = 5,  // pole of the feedback shelf, 0 = no effect
        SHELF_RIGHT = 6,
        TIME_LEFT = 7,  // 1/1024 of a beat
        TIME_RIGHT = 8,
        CROSS_MIX = 9,   // 0 sides independent .. 1 sides swapped
        TAP_LEVEL = 10,  // unfiltered taps into the wet output
        PARAM_COUNT = 11,
    };

    // Each line holds at least this long, rounded up to a power of two.
    static constexpr int LINE_SECONDS = 5;

    StereoDelayUnit(EngineContext& context, Unit* parent);

    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;

    const DelayLine& line(int side) const { return side == 0 ? left_ : right_; }

  private:
    void updateTaps();

    DelayLine left_, right_;
    // The delay times of the last block with a usable tempo.
    DelayLine::Tap tapLeft_, tapRight_;
    float lowPassLeft_ = 0.0f, lowPassRight_ = 0.0f;
    float shelfLeft_ = 0.0f, shelfRight_ = 0.0f;
};

}  // namespace lantern
