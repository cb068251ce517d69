#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "dsp/random.h"
#include "engine/engine_context.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"

namespace lantern::test {

// Longest pause between two blocks of one device render seen by any NoiseRoot: the time the
// render spent between them, which would include any wait for a control call.
inline std::atomic<int64_t> longestBlockGapNs{0};

// A stand-in root mixer whose song is never periodic: noise from the engine's generator whose
// level follows the notes (velocity / 127 while a note sounds, 0.05 otherwise). A seek's reset
// restarts the noise, so a song renders the same after every restart.
struct NoiseRoot : ProcessingUnit {
    NoiseRoot(EngineContext& context, Unit* parent) : ProcessingUnit(context, parent, 0) {
        params.resizeParams(2);
    }

    void handleEvent(uint32_t message, int) override {
        const uint32_t status = message & 0xF0;
        const uint32_t velocity = message >> 16 & 0x7F;
        if (status == 0x90 && velocity > 0) level = static_cast<float>(velocity) / 127.0f;
        if (status == 0x80 || (status == 0x90 && velocity == 0)) level = 0.05f;
    }
    void reset() override {
        seed = 1;
        level = 0.05f;
        Unit::reset();
    }
    int inputChannels(int) override { return 0; }
    int outputChannels() override { return 2; }
    int process(float* const*, float* const* outputs, int) override {
        noteGap();
        for (int i = 0; i < 128; ++i) {
            outputs[0][i] = level * (2.0f * drawUnit(seed) - 1.0f);
            outputs[1][i] = level * (2.0f * drawUnit(seed) - 1.0f);
        }
        return 1;
    }

    // A device render asks for 8 blocks at once; the gaps inside one render are measured.
    void noteGap() {
        const auto now = std::chrono::steady_clock::now();
        if (blocks++ % 8 != 0) {
            const int64_t gap =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastBlock).count();
            int64_t longest = longestBlockGapNs.load();
            while (gap > longest && !longestBlockGapNs.compare_exchange_weak(longest, gap)) {
            }
        }
        lastBlock = now;
    }

    uint32_t seed = 1;
    float level = 0.05f;
    int64_t blocks = 0;
    std::chrono::steady_clock::time_point lastBlock;
};

inline const UnitTypeTable& noiseTypes() {
    static const UnitTypeRow rows[] = {
        {TYPE_ROOT_MIXER, CATEGORY_ROOT_MIXER, &createUnitOf<NoiseRoot, 2, 0x1, -1>},
    };
    static const UnitTypeTable table(rows);
    return table;
}

}  // namespace lantern::test
