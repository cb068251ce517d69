/*
 * Checks that the committed patch-format document already contains what withPatchReference
 * generates for it, and that withPatchReference rewrites only the text between REFERENCE_BEGIN and
 * REFERENCE_END. A second run over its own output changes nothing, and text without the markers
 * throws.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "authoring/reference_doc.h"

namespace lantern {
namespace {

// An unreadable path leaves the stream empty, so this returns an empty string, which the caller
// turns into a failure that names the path.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReferenceDoc, CommittedDocumentMatchesTheCatalogue) {
    const char* source = std::getenv("LANTERN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string path = std::string(source) + "/docs/patch-format.md";
    const std::string committed = readFile(path);
    ASSERT_FALSE(committed.empty()) << path;
    // Comparing with == instead of EXPECT_EQ keeps both whole documents out of the failure
    // message, leaving only the path and the command to run.
    EXPECT_TRUE(committed == withPatchReference(committed))
        << path << " is out of date; run `lantern dump --reference " << path << "`";
}

TEST(ReferenceDoc, RewritesOnlyTheMarkedPart) {
    const std::string doc = std::string("intro\n") + REFERENCE_BEGIN + "\nobsolete text\n" +
                            REFERENCE_END + "\nafter\n";
    const std::string updated = withPatchReference(doc);
    EXPECT_EQ(updated.rfind("intro\n", 0), 0u);
    EXPECT_NE(updated.find("| `room_size` |"), std::string::npos);
    EXPECT_EQ(updated.find("obsolete text"), std::string::npos);
    EXPECT_EQ(updated.substr(updated.size() - 6), "after\n");
    // Regenerating an up-to-date document must give it back unchanged, which the
    // committed-document check depends on.
    EXPECT_EQ(withPatchReference(updated), updated);
    EXPECT_THROW(withPatchReference("no markers"), std::runtime_error);
}

}  // namespace
}  // namespace lantern
