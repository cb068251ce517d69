/*
 * Checks that choosing a patch file through the plugin's patch parameter changes what it plays,
 * and that a file which cannot be read or parsed leaves the last good patch sounding. choosePatch
 * sends the path and runs three blocks for the request, the load and the answer; heldPitch holds
 * key 57 and measures the loudest frequency of its last 4096 frames. Each faulty file must add
 * exactly one log line that names its path and its fault.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/lv2_host.h"
#include "plugin/plugin_fixtures.h"
#include "support/measure.h"
#include "support/temp_path.h"

namespace lantern::test {
namespace {

constexpr uint8_t KEY_A440 = 57;  // lantern's tuning: key 57 sounds A at 440 Hz
constexpr uint32_t NOTE_FRAMES = 4096;

// The pitch of a held note once the swap's crossfade and the attack are over.
double heldPitch(PluginHost& host) {
    // Holds the note for 3 × 4096 = 12288 frames, so the last quarter that is measured lies past
    // the crossfade and the attack.
    const std::vector<float> left = holdNote(host, KEY_A440, 3 * NOTE_FRAMES);
    host.sendMidi(0, {0x80, KEY_A440, 0});
    host.run(256);
    return dominantFrequency(std::span(left).last(NOTE_FRAMES), 300.0, 1200.0);
}

void choosePatch(PluginHost& host, const std::string& path) {
    host.sendPatchPath(path);
    for (int i = 0; i < 3; ++i)
        host.run(256);  // asks, loads, answers
}

TEST(PatchParameter, LoadsThePatchAndAPatchWithAMistakeKeepsTheSound) {
    const std::string a440 = writePatch("saw.json", sawPatch(0));
    const std::string octaveUp = writePatch("saw-up.json", sawPatch(12));
    PluginHost host;
    choosePatch(host, a440);
    EXPECT_EQ(host.announcedPatch(), a440);
    EXPECT_NEAR(heldPitch(host), 440.0, 0.5);
    choosePatch(host, octaveUp);
    EXPECT_NEAR(heldPitch(host), 880.0, 1.0);

    struct Mistake {
        std::string file;
        const char* text;  // null: no such file
        const char* says;
    };
    const std::vector<Mistake> mistakes = {
        {"syntax.json", R"({"channels": [ })", "line 1"},
        {"value.json", R"({"channels": [{"index": 0, "volume": "loud"}]})", "channels[0].volume"},
        {"absent.json", nullptr, "cannot read"},
    };
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(m.file);
        // The absent case only names a temporary path and writes no file there.
        const std::string path = m.text != nullptr ? writePatch(m.file, m.text) : tempPath(m.file);
        const size_t logged = host.log().size();
        choosePatch(host, path);
        ASSERT_EQ(host.log().size(), logged + 1);
        const std::string& line = host.log().back();
        EXPECT_NE(line.find(path), std::string::npos) << line;
        EXPECT_NE(line.find(m.says), std::string::npos) << line;
        // If the first newline is the last character, the message is a single line ending in one
        // newline.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(host.announcedPatch(), octaveUp);
        EXPECT_NEAR(heldPitch(host), 880.0, 1.0);
    }
}

}  // namespace
}  // namespace lantern::test
