#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "engine/engine_context.h"
#include "engine/unit.h"
#include "song/unit_types.h"

namespace lantern::test {

// An effect made through its factory, as the song loader makes it, owned by the test.
template <typename T>
std::unique_ptr<T> makeEffect(EngineContext& context, int typeId) {
    return std::unique_ptr<T>(
        static_cast<T*>(standardUnitTypes().createUnit(context, nullptr, typeId)));
}

// Stored parameter values, in thousandths as songs store them.
void setParams(Unit& unit, std::initializer_list<std::pair<int, int32_t>> values);

struct StereoSignal {
    std::vector<float> left, right;
};

// Runs a signal through an effect block by block the way a chain does: a block the effect
// reports it did not write passes through unchanged. Signals are padded to whole blocks.
// The mono form passes `channel` as the channel index; the stereo form calls a stereo unit
// once per block with both channels.
std::vector<float> runMono(ProcessingUnit& unit, const std::vector<float>& input, int channel = 0);
StereoSignal runStereo(ProcessingUnit& unit, const std::vector<float>& left,
                       const std::vector<float>& right);

std::vector<float> impulse(size_t length, size_t at = 0, float value = 1.0f);
std::vector<float> sine(size_t length, double frequency, double amplitude = 1.0);
// Uniform noise in -amplitude..amplitude from a fixed seed.
std::vector<float> noise(size_t length, double amplitude = 1.0, unsigned seed = 1);

}  // namespace lantern::test
