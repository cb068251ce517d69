#pragma once

#include <cstdint>

#include "effects/reverb_lanes.h"
#include "engine/unit.h"
#include "runtime/memory.h"

namespace lantern {

// Stereo reverberator (type 31) with the arrangement, tunings and scaling of the public-domain
// Freeverb: per side eight low-pass-feedback combs in parallel, then four all-passes in series.
// Each side's combs hear only that side's input.
class ReverbUnit : public ProcessingUnit {
  public:
    enum Param {
        MIX = 0,        // wet = 3 * value, dry = 2 * (1 - value); 0 switches the unit off
        ROOM_SIZE = 1,  // comb feedback 0.7 + 0.28 * value
        DAMPING = 2,    // comb damping 0.4 * value
        WIDTH = 3,      // 1 full stereo, 0 both sides the same reverb, -1 sides swapped
        FREEZE = 4,     // 0.5 or more holds the tail and lets no new input in
        PARAM_COUNT = 5,
    };

    static constexpr int COMBS = 8;
    static constexpr int ALLPASSES = 4;
    // Lengths in samples of the left side; the right side's are 23 samples longer.
    static constexpr int32_t COMB_LENGTHS[COMBS] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int32_t ALLPASS_LENGTHS[ALLPASSES] = {556, 441, 341, 225};
    static constexpr int32_t STEREO_SPREAD = 23;

    ReverbUnit(EngineContext& context, Unit* parent);

    // The reverb takes no part in event handling: no controller tracking, nothing forwarded.
    void handleEvent(uint32_t message, int offset) override;
    int inputChannels(int offered) override;
    int outputChannels() override;
    int process(float* const* inputs, float* const* outputs, int channel) override;

  private:
    ReverbCombLanes combs_;
    // Each side's all-passes, and one allocation that holds their rings.
    ReverbAllpass allpasses_[2][ALLPASSES];
    AlignedArray<float> allpassBuffers_;
};

}  // namespace lantern
