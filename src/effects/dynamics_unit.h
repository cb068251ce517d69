#pragma once

#include <cstdint>

#include "engine/unit.h"

namespace lantern {

// Compressor/expander with a choice of level detector and a lookahead delay (type 27). Each
// channel of a stereo pair has its own, unlinked detector and delay line, as if a mono effect ran
// once per channel; the two run side by side, so that their detectors' sample-to-sample chains
// overlap.
class DynamicsUnit : public ProcessingUnit {
  public:
    static constexpr int LINE_LENGTH = 65536;  // a power of two: ring indexes are masks

    enum Param {
        AMOUNT = 0,       // wet weight 0..1; 0 switches the unit off
        DETECTOR = 1,     // a Detector
        THRESHOLD = 2,    // linear amplitude
        SLOPE = 3,        // below 1 compresses above the threshold, 1 or more expands below it
        ATTACK = 4,       // seconds to close 99.9 % of a step
        RELEASE = 5,      // seconds, same convention
        OUTPUT_GAIN = 6,  // on the processed part only
        LOOKAHEAD = 7,    // tenths of a second
        INPUT_GAIN = 8,   // before the detector and the delay line
        PARAM_COUNT = 9,
    };

    enum Detector {
        DETECT_PEAK = 0,
        DETECT_MEAN_SQUARE = 1,
        DETECT_PEAK_PROPORTIONAL_RELEASE = 2,
    };

    DynamicsUnit(EngineContext& context, Unit* parent);

    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;

    // The detector state and the delay line of one channel index. Never cleared: the envelope
    // and the delayed samples carry over a seek or a change of detector.
    struct Channel {
        float envelope;  // an amplitude, or a mean square for DETECT_MEAN_SQUARE
        uint32_t writePosition;
        float line[LINE_LENGTH];
    };

  private:
    Channel channels_[2];
    int channelCount_ = 1;  // of the signal the chain offers
};

}  // namespace lantern
