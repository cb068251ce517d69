// Prints the name and the richest cycle (level 0) of both banks of every waveform as JSON, for
// scripts/draw-wavetables, which draws the documentation's picture from it:
//   {"waveforms": [{"index": 0, "name": "sawtooth", "full": [...], "limited": [...]}, ...]}

#include <cstdio>

#include "engine/wavetable_bank.h"
#include "engine/wavetable_spectra.h"

namespace {

void printCycle(const float* samples) {
    for (int j = 0; j < lantern::WAVETABLE_SIZE; ++j)
        std::printf("%s%.6g", j == 0 ? "[" : ",", samples[j]);
    std::printf("]");
}

}  // namespace

int main() {
    const lantern::WavetableBankSet& banks = lantern::wavetableBanks();
    std::printf("{\"waveforms\": [\n");
    for (int w = 0; w < lantern::WAVEFORM_COUNT; ++w) {
        std::printf("{\"index\": %d, \"name\": \"%s\", \"full\": ", w, lantern::waveformName(w));
        printCycle(banks.bank(2 * w).level(0));
        std::printf(", \"limited\": ");
        printCycle(banks.bank(2 * w + 1).level(0));
        std::printf("}%s\n", w + 1 < lantern::WAVEFORM_COUNT ? "," : "");
    }
    std::printf("]}\n");
    return 0;
}
