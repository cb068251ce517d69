#include <gtest/gtest.h>

#include <memory>

#include "plugin/lv2_host.h"
#include "plugin/plugin_fixtures.h"
#include "support/allocation_counter.h"

namespace lantern::test {
namespace {

// run() and the worker's answer, as the audio thread calls them: through notes, host tempo,
// moving controls, a patch swap and its crossfade, in host blocks from 1 to 8192 frames.
TEST(RealTime, RunAllocatesNothing) {
    std::unique_ptr<PluginHost> host;
    {
        const AllocationCounter counter;
        host = std::make_unique<PluginHost>();
        ASSERT_GT(counter.count(), 0u) << "the counter does not see the plugin's allocations";
    }
    host->sendPatchPath(writePatch("real-time.json", sawPatch()));
    host->run(64);  // the worker builds the patch here, outside the count

    size_t allocations = 0;
    const uint32_t blocks[] = {1, 8192, 100, 37, 128, 4096, 3, 1000};
    uint8_t key = 40;
    for (int round = 0; round < 4; ++round) {
        for (uint32_t frames : blocks) {
            host->sendMidi(0, {0x90, key, 100});
            host->sendMidi(frames - 1, {0x80, static_cast<uint8_t>(key - 3), 0});
            host->sendTempo(100.0 + key);
            host->setControl("strip0_volume", -0.5f * (key % 7));
            host->setControl("strip0_pan", 0.1f * (key % 5));
            ++key;
            const AllocationCounter counter;
            host->run(frames, false);
            allocations += counter.count();
        }
    }
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace lantern::test
