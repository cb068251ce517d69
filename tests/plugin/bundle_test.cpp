#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "plugin/lv2_host.h"
#include "support/program_run.h"
#include "support/temp_path.h"

namespace lantern::test {
namespace {

// lilv's tools with LV2_PATH set to `folder` (and the system's LV2 specifications).
ProgramRun lilvTool(const std::string& folder, const std::vector<std::string>& args) {
    ::setenv("LV2_PATH", (folder + ":/usr/lib/lv2").c_str(), 1);
    const std::string tool = args.front();
    const ProgramRun run =
        runProgram("/usr/bin/" + tool, std::vector<std::string>(args.begin() + 1, args.end()));
    ::unsetenv("LV2_PATH");
    return run;
}

// lilv reads the bundle of the build tree without a warning; lv2info describes every port.
TEST(Bundle, LilvListsAndDescribesItWithoutWarnings) {
    const ProgramRun list = lilvTool(LANTERN_LV2_DIR, {"lv2ls"});
    EXPECT_NE(list.out.find(INSTRUMENT_URI), std::string::npos) << list.out;
    EXPECT_EQ(list.err, "");

    const ProgramRun info = lilvTool(LANTERN_LV2_DIR, {"lv2info", INSTRUMENT_URI});
    EXPECT_EQ(info.exitStatus, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("Class:             Instrument Plugin"), std::string::npos);
    EXPECT_NE(info.out.find("Has latency:       yes, reported by port 4"), std::string::npos);
    for (const char* symbol : {"midi_in", "notify", "out_left", "out_right", "latency",
                               "master_volume", "strip0_volume", "strip15_pan"}) {
        EXPECT_NE(info.out.find(std::string("Symbol:      ") + symbol + "\n"), std::string::npos)
            << symbol;
    }
}

// lantern plays at 44,100 Hz only; a session at another rate gets no instance and a reason.
TEST(Bundle, RefusesOtherSampleRatesWithAReason) {
    try {
        PluginHost host(48000.0);
        ADD_FAILURE() << "instantiated at 48000 Hz";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("the host runs at 48000 Hz"), std::string::npos)
            << e.what();
    }
}

// `cmake --install` puts the bundle under lib/lv2 of the prefix, where LV2_PATH finds it.
TEST(Bundle, InstallPutsItWhereHostsLook) {
    const std::string prefix = tempPath("prefix");
    std::filesystem::remove_all(prefix);
    const ProgramRun install =
        runProgram(CMAKE_PROGRAM, {"--install", LANTERN_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.exitStatus, 0) << install.err;
    const std::string bundle = prefix + "/lib/lv2/lantern.lv2/";
    for (const char* file : {"manifest.ttl", "lantern.ttl", "lantern.so"}) {
        EXPECT_TRUE(std::filesystem::exists(bundle + file)) << file;
    }
    const ProgramRun list = lilvTool(prefix + "/lib/lv2", {"lv2ls"});
    EXPECT_NE(list.out.find(INSTRUMENT_URI), std::string::npos) << list.out;
    std::filesystem::remove_all(prefix);
}

}  // namespace
}  // namespace lantern::test
