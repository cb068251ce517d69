/*
 * Checks that waveformName gives every waveform a non-empty, distinct name, and that the generated
 * table in docs/wavetables.md lists the same names in the same order and number.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/wavetable_spectra.h"

namespace lantern {
namespace {

struct NamedRow {
    int waveform;
    std::string name;
};

// Strips spaces only, and a string made of nothing but spaces becomes empty.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The rows "| waveform | name | ..." of the generated table in docs/wavetables.md.
std::vector<NamedRow> documentedNames() {
    const char* source = std::getenv("LANTERN_SOURCE_DIR");
    // Falls back to the current directory. EXPECT_TRUE lets a missing file go on with no rows, so
    // the size check then fails with its hint.
    std::ifstream doc(std::string(source != nullptr ? source : ".") + "/docs/wavetables.md");
    EXPECT_TRUE(doc) << "docs/wavetables.md not found; LANTERN_SOURCE_DIR names the source tree";
    std::vector<NamedRow> rows;
    bool inTable = false;
    for (std::string line; std::getline(doc, line);) {
        if (line.find("<!-- waveform table") == 0) inTable = true;
        if (line.find("<!-- end of waveform table") == 0) break;
        // Rows are taken only after the start marker and before the end marker, and only from
        // lines that begin with '|'.
        if (!inTable || line.size() < 2 || line[0] != '|') continue;
        const size_t second = line.find('|', 1), third = line.find('|', second + 1);
        const std::string number = trimmed(line.substr(1, second - 1));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            continue;  // the heading and its rule
        rows.push_back({std::stoi(number), trimmed(line.substr(second + 1, third - second - 1))});
    }
    return rows;
}

TEST(WavetableNames, DocumentationListsTheCodesNames) {
    const std::vector<NamedRow> rows = documentedNames();
    ASSERT_EQ(rows.size(), size_t(WAVEFORM_COUNT))
        << "docs/wavetables.md is out of date: run scripts/draw-wavetables";
    for (int w = 0; w < WAVEFORM_COUNT; ++w) {
        // rows[w] must describe waveform w, so the table has to list the waveforms in order from
        // 0.
        EXPECT_EQ(rows[w].waveform, w);
        EXPECT_EQ(rows[w].name, waveformName(w))
            << "docs/wavetables.md is out of date: run scripts/draw-wavetables";
    }
}

TEST(WavetableNames, EveryWaveformHasItsOwnName) {
    for (int w = 0; w < WAVEFORM_COUNT; ++w) {
        EXPECT_NE(std::string(waveformName(w)), "") << w;
        // Each name is compared only with the earlier ones, so any repeated pair is reported once.
        for (int other = 0; other < w; ++other)
            EXPECT_NE(std::string(waveformName(w)), waveformName(other)) << w << " " << other;
    }
}

}  // namespace
}  // namespace lantern
