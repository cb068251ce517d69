/*
 * Implements the test harness: setParams loads stored values; runMono and runStereo cut signals
 * into RENDER_BLOCK-sized blocks held in aligned buffers, zero-pad the last block and call
 * processInFrame once per block. After each call they append the unit's output, or the input when
 * the call reports nothing written. The generators build impulse, sine and seeded uniform-noise
 * signals at 44.1 kHz.
 */
#include "effect_harness.h"

#include <cmath>
#include <numbers>
#include <random>

#include "dsp/render_block.h"
#include "runtime/memory.h"

namespace lantern::test {

void setParams(Unit& unit, std::initializer_list<std::pair<int, int32_t>> values) {
    // Values are loaded one by one in the order given.
    for (const auto& [index, value] : values)
        unit.params.loadValue(index, value);
}

namespace {

// Aligned block buffers for one call, with the signal's samples copied in.
struct Blocks {
    // in and out are declared before inputs and outputs, so the arrays exist when the pointer
    // members are set to their data.
    AlignedArray<float> in[2] = {AlignedArray<float>(RENDER_BLOCK),
                                 AlignedArray<float>(RENDER_BLOCK)};
    AlignedArray<float> out[2] = {AlignedArray<float>(RENDER_BLOCK),
                                  AlignedArray<float>(RENDER_BLOCK)};
    float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};

    void load(int side, const std::vector<float>& signal, size_t start) {
        for (int i = 0; i < RENDER_BLOCK; ++i)
            in[side][i] = start + i < signal.size() ? signal[start + i] : 0.0f;
    }
    // The output if the unit wrote it, else the input, appended to `result`.
    void collect(int side, bool written, std::vector<float>& result) {
        // A block the unit did not write is passed through as its input, the way a chain passes it
        // on.
        const float* block = written ? out[side].data() : in[side].data();
        result.insert(result.end(), block, block + RENDER_BLOCK);
    }
};

size_t paddedLength(size_t length) {
    // Rounds up to whole blocks. An empty input gives 0, so the unit is never called.
    return (length + RENDER_BLOCK - 1) / RENDER_BLOCK * RENDER_BLOCK;
}

}  // namespace

std::vector<float> runMono(ProcessingUnit& unit, const std::vector<float>& input, int channel) {
    Blocks blocks;
    std::vector<float> result;
    for (size_t start = 0; start < paddedLength(input.size()); start += RENDER_BLOCK) {
        blocks.load(0, input, start);
        // Only block side 0 is used, and the channel index reaches the unit unchanged. The written
        // count is only tested against zero.
        const int written = processInFrame(unit, blocks.inputs, blocks.outputs, channel);
        blocks.collect(0, written != 0, result);
    }
    return result;
}

StereoSignal runStereo(ProcessingUnit& unit, const std::vector<float>& left,
                       const std::vector<float>& right) {
    Blocks blocks;
    StereoSignal result;
    for (size_t start = 0; start < paddedLength(std::max(left.size(), right.size()));
         start += RENDER_BLOCK) {
        blocks.load(0, left, start);
        blocks.load(1, right, start);
        // A stereo call always uses channel index 0, and one written flag decides both sides.
        const int written = processInFrame(unit, blocks.inputs, blocks.outputs, 0);
        blocks.collect(0, written != 0, result.left);
        blocks.collect(1, written != 0, result.right);
    }
    return result;
}

std::vector<float> impulse(size_t length, size_t at, float value) {
    std::vector<float> signal(length, 0.0f);
    // at() throws std::out_of_range when `at` is not below `length`, which includes an empty
    // signal.
    signal.at(at) = value;
    return signal;
}

std::vector<float> sine(size_t length, double frequency, double amplitude) {
    std::vector<float> signal(length);
    for (size_t i = 0; i < length; ++i)
        signal[i] = static_cast<float>(amplitude *
                                       std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0));
    return signal;
}

std::vector<float> noise(size_t length, double amplitude, unsigned seed) {
    // A fixed seed gives the same sequence on every run, so tests can compare outputs bit for bit
    // across units.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<float> signal(length);
    for (float& x : signal)
        x = static_cast<float>(uniform(generator));
    return signal;
}

}  // namespace lantern::test
