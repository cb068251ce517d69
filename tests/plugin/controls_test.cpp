#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugin/lv2_host.h"
#include "plugin/plugin_fixtures.h"
#include "support/measure.h"

namespace lantern::test {
namespace {

constexpr uint8_t KEY = 57;
constexpr uint32_t BLOCK = 256;
constexpr uint32_t WINDOW = 8192;
constexpr float HALF_DB = -6.0206f;  // 20 log10(0.5)

struct ControlCase {
    const char* control;
    float value;
    double leftRatio;  // of the level with every control at rest
    double rightRatio;
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.control << " at " << c.value;
}

enum class When { BEFORE_THE_PATCH_LOADS, WHILE_A_NOTE_SOUNDS };

struct Level {
    double left = 0.0;
    double right = 0.0;
};

// The saw patch on strip 0, a held note, and `control` set at `when` (nothing when null); the
// level of each side over a window after the setting. Instruments that run the same way play
// the same samples, so two of them compare window for window.
Level heldLevel(const std::string& patch, When when, const char* control, float value) {
    PluginHost host;
    if (control != nullptr && when == When::BEFORE_THE_PATCH_LOADS) host.setControl(control, value);
    host.sendPatchPath(patch);
    for (int i = 0; i < 3; ++i)
        host.run(BLOCK);
    host.sendMidi(0, {0x90, KEY, 100});
    for (uint32_t done = 0; done < WINDOW; done += BLOCK)
        host.run(BLOCK);
    if (control != nullptr && when == When::WHILE_A_NOTE_SOUNDS) host.setControl(control, value);
    // A step in a strip's level kicks the engine's DC-blocking output stage (the saw carries a
    // little DC), which settles within this time.
    for (uint32_t done = 0; done < 2 * WINDOW; done += BLOCK)
        host.run(BLOCK);
    std::vector<float> left;
    std::vector<float> right;
    for (uint32_t done = 0; done < WINDOW; done += BLOCK) {
        host.run(BLOCK);
        left.insert(left.end(), host.left(), host.left() + BLOCK);
        right.insert(right.end(), host.right(), host.right() + BLOCK);
    }
    return {rms(left), rms(right)};
}

class MixControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(MixControls, ActOnThePatchsMixWhenSetAndWhenMoved) {
    const std::string patch = writePatch("controls.json", sawPatch());
    const ControlCase& c = GetParam();
    for (When when : {When::BEFORE_THE_PATCH_LOADS, When::WHILE_A_NOTE_SOUNDS}) {
        SCOPED_TRACE(when == When::BEFORE_THE_PATCH_LOADS ? "set first" : "moved");
        const Level rest = heldLevel(patch, when, nullptr, 0.0f);
        const Level moved = heldLevel(patch, when, c.control, c.value);
        ASSERT_GT(rest.left, 0.01);
        EXPECT_NEAR(moved.left / rest.left, c.leftRatio, 1e-3);
        EXPECT_NEAR(moved.right / rest.right, c.rightRatio, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, MixControls,
    ::testing::Values(ControlCase{"master_volume", HALF_DB, 0.5, 0.5},
                      ControlCase{"master_volume", -60.0f, 0.0, 0.0},
                      ControlCase{"strip0_volume", HALF_DB, 0.5, 0.5},
                      ControlCase{"strip1_volume", -60.0f, 1.0, 1.0},
                      // Constant-power pan: a centred strip moved fully to one side.
                      ControlCase{"strip0_pan", 1.0f, 0.0, std::sqrt(2.0)},
                      ControlCase{"strip0_pan", -1.0f, std::sqrt(2.0), 0.0}));

}  // namespace
}  // namespace lantern::test
