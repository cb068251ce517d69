/*
 * Checks the byte streams and the unit tree's reader and writer. MemoryStream and FileStream are
 * seeked and read across their ends. UnitReader builds a tree from 32-bit words with the test type
 * table, and UnitWriter writes it back byte for byte. Each record is a header word, parameter
 * count and values, child count and children, route count and ten-word routes, then the header
 * again as a trailer. Malformed input raises SongFormatError with the offset and a message the
 * cases look for.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/byte_stream.h"
#include "engine/engine_context.h"
#include "engine/song_format_error.h"
#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "support/temp_path.h"
#include "test_units.h"

namespace lantern {
namespace {

TEST(MemoryStream, ReadsToTheEndAndSeeksFromEachOrigin) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryStream s(STREAM_READ_MODE, data, 10);
    s.seek(8, SEEK_FROM_START);
    uint8_t out[4];
    // Only two bytes remain from offset 8, so read returns 2, then 0 at the end.
    EXPECT_EQ(s.read(out, 4), 2);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(s.read(out, 4), 0);
    EXPECT_TRUE(s.atEnd());
    // A memory stream takes a positive offset back from the end: 10 - 3 = 7, while the file stream
    // below takes -3.
    EXPECT_EQ(s.seek(3, SEEK_FROM_END), 7);
    EXPECT_EQ(s.seek(-2, SEEK_FROM_CURRENT), 5);
    // Origin 9 is not an origin; the position stays 5 and is returned.
    EXPECT_EQ(s.seek(1, 9), 5);
    EXPECT_EQ(s.size(), 10);

    // With mode 0 the size follows the position reached, 4, not the buffer's length.
    MemoryStream counting(0, data, 10);
    counting.seek(4, SEEK_FROM_START);
    EXPECT_EQ(counting.size(), 4);
}

TEST(FileStream, SameOperationsOverAFile) {
    const std::string path = test::tempPath("stream_test.bin");
    {
        std::ofstream f(path, std::ios::binary);
        f << "0123456789";
    }
    FileStream s(STREAM_READ_MODE, path);
    ASSERT_TRUE(s.isOpen());
    EXPECT_EQ(s.size(), 10);
    EXPECT_EQ(s.seek(8, SEEK_FROM_START), 8);
    char out[4];
    EXPECT_EQ(s.read(out, 4), 2);
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.seek(-3, SEEK_FROM_END), 7);  // the system adds the offset to the end
    // The file stream answers an unknown origin with 1 and leaves the position at 7.
    EXPECT_EQ(s.seek(2, 7), 1);
    EXPECT_EQ(s.tell(), 7);
    std::remove(path.c_str());

    FileStream missing(STREAM_READ_MODE, path);
    EXPECT_FALSE(missing.isOpen());
    // A stream that failed to open reads nothing.
    EXPECT_EQ(missing.read(out, 4), 0);
}

// Builds records by hand, word by word.
struct Bytes {
    UnitWriter w;
    Bytes& u32(uint32_t v) {
        w.writeU32(v);
        return *this;
    }
    Bytes& words(std::initializer_list<uint32_t> vs) {
        for (uint32_t v : vs)
            w.writeU32(v);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return w.bytes(); }
};

// The stream's first word is the header word, kept by the reader; the root unit follows with no
// parent.
std::unique_ptr<Unit> load(EngineContext& context, const std::vector<uint8_t>& bytes,
                           uint32_t* headerWord = nullptr) {
    MemoryStream stream(STREAM_READ_MODE, bytes.data(), static_cast<int32_t>(bytes.size()));
    UnitReader reader(stream, test::testUnitTypes());
    std::unique_ptr<Unit> root(reader.readUnit(nullptr, nullptr, context));
    if (headerWord) *headerWord = reader.headerWord();
    return root;
}

// A container (type 9) whose second positional child is refilled, plus a new plain child with
// instance id 5 that carries a route; the container's record stores 3 parameters.
std::vector<uint8_t> containerSong() {
    Bytes b;
    b.u32(0xCAFE);                                     // the word after the magic
    b.words({0x09000000, 3, 100, 200, 300, 2});        // header, 3 params, 2 children
    b.words({0x81000001, 1, 4000, 0, 0, 0x81000001});  // positional child 1: param 0 = 4000
    // Plain units have 8 parameters, so the ninth stored value must be skipped.
    b.words({0x07000005, 9});                          // plain child with 9 values: 1 too many
    for (uint32_t v = 1; v <= 9; ++v)
        b.u32(v);
    // Child count 0, one route, then its ten words, with target 2 in the third.
    b.words({0, 1, CONTROL_MOD_WHEEL, CONTROL_ONE, 2, 0, 0, 10000, 0, 0, 0, 1000});
    b.words({0x07000005});     // trailer
    b.words({0, 0x09000000});  // no routes, trailer
    return b.bytes();
}

TEST(UnitReader, RefillsPositionalChildrenAndCreatesTheRest) {
    EngineContext context;
    uint32_t headerWord = 0;
    auto root = load(context, containerSong(), &headerWord);
    EXPECT_EQ(headerWord, 0xCAFEu);
    EXPECT_EQ(root->typeId, 9);
    // The record stores 3 values; parameters 3 to 5 of the six keep 0.
    EXPECT_EQ(root->params.getInt(2), 300);
    EXPECT_EQ(root->params.getInt(3), 0);
    EXPECT_EQ(root->childCount(), 3);  // two made by the constructor, one by the reader
    Unit* refilled = root->findChild(0x81000001);
    ASSERT_NE(refilled, nullptr);
    // Position 1 of 0x81000001 refills the constructor's second child rather than adding one.
    EXPECT_EQ(refilled, root->firstChild()->nextChild());
    EXPECT_EQ(refilled->instanceId, 1);
    EXPECT_EQ(refilled->params.getInt(0), 4000);
    Unit* plain = root->findChild(0x07000005);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->params.getInt(7), 8);  // the ninth value was skipped
    ASSERT_EQ(plain->controls.routes.size(), 1u);
    EXPECT_EQ(plain->controls.routes[0].target, 2);
}

TEST(UnitReader, RoutesKeepFileOrder) {
    Bytes b;
    // Header word, then type 7 id 1 with no parameters, no children and three routes.
    b.u32(0).words({0x07000001, 0, 0, 3});
    for (int32_t target : {5, 1, 3})
        b.words({CONTROL_ONE, CONTROL_ONE, static_cast<uint32_t>(target), 0, 0, 0, 0, 0, 0, 0});
    b.u32(0x07000001);
    EngineContext context;
    auto root = load(context, b.bytes());
    ASSERT_EQ(root->controls.routes.size(), 3u);
    EXPECT_EQ(root->controls.routes[0].target, 5);
    EXPECT_EQ(root->controls.routes[1].target, 1);
    EXPECT_EQ(root->controls.routes[2].target, 3);
}

TEST(UnitWriter, WritesALoadedTreeBackByteForByte) {
    const std::vector<uint8_t> song = containerSong();
    EngineContext context;
    uint32_t headerWord = 0;
    auto root = load(context, song, &headerWord);
    UnitWriter w;
    w.writeU32(headerWord);
    w.writeUnit(*root);
    EXPECT_EQ(w.bytes(), song);

    // The chunk is the four-byte tag "SPAT" followed by the same bytes.
    const std::vector<uint8_t> chunk = writeUnitTreeChunk(*root, headerWord);
    ASSERT_EQ(chunk.size(), song.size() + 4);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "SPAT");
    EXPECT_TRUE(std::equal(song.begin(), song.end(), chunk.begin() + 4));
}

// Headers that name no child the parent has: a position beyond the constructor's children
// and a plain unit with the positional flag. The units get identities of their own, and the
// records are written back with the headers they were stored with.
TEST(UnitWriter, KeepsHeadersThatNameNoChild) {
    Bytes b;
    b.u32(0).words({0x09000000, 0, 2});
    b.words({0x81000007, 0, 0, 0, 0x81000007});
    b.words({0x87000005, 0, 0, 0, 0x87000005});
    b.words({0, 0x09000000});
    EngineContext context;
    uint32_t headerWord = 0;
    auto root = load(context, b.bytes(), &headerWord);
    // Position 7 is beyond the container's two children, so a third child is made with its own
    // position, 2.
    EXPECT_NE(root->findChild(0x81000002), nullptr);
    // The flagged plain header 0x87000005 gives a unit found as 0x07000005.
    EXPECT_NE(root->findChild(0x07000005), nullptr);
    UnitWriter w;
    w.writeU32(headerWord);
    w.writeUnit(*root);
    EXPECT_EQ(w.bytes(), b.bytes());
}

// offset is where the error must be reported, and says is text its message must contain.
struct Malformed {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t offset;
    const char* says;
};

std::vector<Malformed> malformedCases() {
    std::vector<Malformed> cases;
    const auto truncated = [] {
        auto bytes = containerSong();
        // Cutting 6 bytes leaves a 2-byte partial word, and the error offset points at its start.
        bytes.resize(bytes.size() - 6);
        return bytes;
    }();
    cases.push_back(
        {"truncated", truncated, static_cast<int64_t>(truncated.size() - 2), "ends in the middle"});
    // The type is the header's top byte, 0x3F = 63; offset 4 is the header just after the header
    // word.
    cases.push_back(
        {"unknown type", Bytes().u32(0).words({0x3F000000}).bytes(), 4, "unknown unit type 63"});
    // Type 11 is in the test table with no factory.
    cases.push_back(
        {"type not built", Bytes().u32(0).words({0x0B000000}).bytes(), 4, "not supported"});
    {
        Bytes b;
        b.u32(0).words({0x07000001, 0, 0, 1});
        b.words({400, CONTROL_ONE, 0, 0, 0, 0, 0, 0, 0, 0});  // source beyond the control values
        // Offset 20 is the first route: the header word, then header, parameter count, child count
        // and route count.
        cases.push_back({"route source", b.bytes(), 20, "source 400"});
    }
    {
        Bytes b;
        b.u32(0).words({0x07000001, 0, 0, 1});
        b.words({ROUTE_OSCILLATOR, 0x10400, 0, 0, 0, 0, 0, 0, 0, 0});  // amount beyond the globals
        cases.push_back({"route amount", b.bytes(), 20, "amount"});
    }
    {
        Bytes b;
        b.u32(0).words({0x07000001, 0, 0, 1});
        b.words({CONTROL_ONE, CONTROL_ONE, 8, 0, 0, 0, 0, 0, 0, 0});  // target = parameter count
        cases.push_back({"route target", b.bytes(), 20, "target 8"});
    }
    {
        Bytes b;
        b.u32(0).words({0x07000001, 0, 0, 129});
        // 129 is one more route than the reader allows; the error points just past the count.
        cases.push_back({"too many routes", b.bytes(), 20, "129 modulation routes"});
    }
    {
        Bytes b;
        b.u32(0);
        // MAX_DEPTH + 1 nested records of 12 bytes each (header, no parameters, one child); the
        // error points at the deepest one.
        for (int depth = 0; depth <= UnitReader::MAX_DEPTH; ++depth)
            b.words({0x07000001, 0, 1});
        cases.push_back({"too deep", b.bytes(), 4 + 12 * UnitReader::MAX_DEPTH, "nested deeper"});
    }
    return cases;
}

TEST(UnitReader, MalformedTreesNameWhatAndWhere) {
    for (const Malformed& m : malformedCases()) {
        EngineContext context;
        try {
            load(context, m.bytes);
            ADD_FAILURE() << m.name << ": no error";
        } catch (const SongFormatError& e) {
            EXPECT_EQ(e.offset(), m.offset) << m.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(m.says), std::string::npos)
                << m.name << ": " << e.what();
        }
    }
}

TEST(UnitReader, BlobsAndStrings) {
    Bytes b;
    b.u32(0);
    b.w.writeString("lantern");
    b.w.writeBlob({1, 2, 3});
    b.u32(1000);  // a blob longer than what is left
    MemoryStream stream(STREAM_READ_MODE, b.bytes().data(), static_cast<int32_t>(b.bytes().size()));
    UnitReader reader(stream, test::testUnitTypes());
    EXPECT_EQ(reader.readString(), "lantern");
    EXPECT_EQ(reader.readBlob(), (std::vector<uint8_t>{1, 2, 3}));
    // After "lantern" and the three-byte blob, the next blob claims 1000 bytes with none left, so
    // reading it throws.
    EXPECT_THROW(reader.readBlob(), SongFormatError);
}

}  // namespace
}  // namespace lantern
