#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_path.h"

namespace lantern {
namespace {

namespace fs = std::filesystem;

// The layers of src/, lowest first; a folder may include from its own rank and the ranks below.
// The units (mixer, instruments, effects) share one rank, and so do the programs and libraries
// at the top. src/CMakeLists.txt links the layers in this order.
const std::map<std::string, int> RANKS = {
    {"runtime", 0}, {"dsp", 1},  {"engine", 2}, {"mixer", 3}, {"instruments", 3},
    {"effects", 3}, {"song", 4}, {"audio", 5},  {"live", 6},  {"authoring", 7},
    {"app", 8},     {"capi", 8}, {"plugin", 8},
};

// Each include of a folder of src/ from a folder ranked below it, or from a folder with no rank,
// as "file:line: what".
std::vector<std::string> layerViolations(const fs::path& src) {
    static const std::regex INCLUDE(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
    std::vector<std::string> found;
    for (const fs::directory_entry& folder : fs::directory_iterator(src)) {
        if (!folder.is_directory()) continue;
        const std::string layer = folder.path().filename().string();
        const auto rank = RANKS.find(layer);
        if (rank == RANKS.end()) {
            found.push_back("src/" + layer + ": a folder without a layer; give it a rank here");
            continue;
        }
        for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder)) {
            const std::string extension = file.path().extension().string();
            if (extension != ".h" && extension != ".cpp") continue;
            std::ifstream in(file.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch include;
                if (!std::regex_search(line, include, INCLUDE)) continue;
                const auto used = RANKS.find(include[1].str());
                if (used == RANKS.end() || used->second <= rank->second) continue;
                found.push_back(fs::relative(file.path(), src.parent_path()).string() + ":" +
                                std::to_string(number) + ": the " + layer + " layer includes " +
                                include[1].str() + "/, a layer above it");
            }
        }
    }
    return found;
}

TEST(Layers, NoSourceIncludesFromALayerAboveItsOwn) {
    const char* root = std::getenv("LANTERN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::vector<std::string> violations = layerViolations(fs::path(root) / "src");
    for (const std::string& violation : violations)
        ADD_FAILURE() << violation;
}

// The check itself: a small tree with one include upward, one downward, one between units and
// one folder that has no rank.
TEST(Layers, TheCheckFindsUpwardIncludesAndUnknownFolders) {
    const fs::path src = fs::path(test::tempPath("layers")) / "src";
    fs::remove_all(src.parent_path());
    const std::map<std::string, std::string> files = {
        {"dsp/filter.cpp", "#include \"runtime/memory.h\"\n\n  #include \"engine/unit.h\"\n"},
        {"mixer/strip.h", "#include \"effects/reverb_unit.h\"\n#include <engine/x.h>\n"},
        {"song/play.cpp", "#include \"song/play.h\"\n#include \"audio/player.h\"\n"},
        {"extras/thing.cpp", "#include \"runtime/memory.h\"\n"},
    };
    for (const auto& [name, text] : files) {
        fs::create_directories((src / name).parent_path());
        std::ofstream(src / name) << text;
    }
    std::vector<std::string> violations = layerViolations(src);
    std::sort(violations.begin(), violations.end());
    EXPECT_EQ(violations,
              (std::vector<std::string>{
                  "src/dsp/filter.cpp:3: the dsp layer includes engine/, a layer above it",
                  "src/extras: a folder without a layer; give it a rank here",
                  "src/song/play.cpp:2: the song layer includes audio/, a layer above it",
              }));
    fs::remove_all(src.parent_path());
}

}  // namespace
}  // namespace lantern
