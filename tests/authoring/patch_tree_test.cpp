/*
 * Tests how patch text becomes a unit tree and how that tree survives a full round trip. The round
 * trip builds from text, writes a chunk, loads it with UnitReader, dumps it to patch JSON, formats
 * and parses it, builds again, and compares the bytes. Each stage gets its own EngineContext, so
 * the second build cannot reuse state from the first. Other tests drive patches with mistakes
 * through errorOf and check the exact messages, including line and column for text errors.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "authoring/patch_builder.h"
#include "authoring/patch_writer.h"
#include "engine/byte_stream.h"
#include "engine/engine_context.h"
#include "engine/envelope_unit.h"
#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "mixer/channel_unit.h"
#include "mixer/effect_bus.h"
#include "mixer/root_mixer.h"
#include "patch_fixtures.h"
#include "song/unit_types.h"

namespace lantern {
namespace {

std::vector<uint8_t> chunkOf(const UnitTree& tree) {
    return writeUnitTreeChunk(*tree.root, tree.treeWord);
}

UnitTree build(const std::string& text, EngineContext& context) {
    return buildUnitTree(parsePatchText(text), context);
}

// Reads a chunk as a song load does.
UnitTree load(const std::vector<uint8_t>& chunk, EngineContext& context) {
    // The reader starts past the chunk's first four bytes.
    MemoryStream stream(STREAM_READ_MODE, chunk.data() + 4, static_cast<int32_t>(chunk.size() - 4));
    UnitReader reader(stream, standardUnitTypes());
    UnitTree tree;
    tree.root.reset(reader.readUnit(nullptr, nullptr, context));
    // The header word is taken after readUnit, so the dump can carry it back as tree_word.
    tree.treeWord = reader.headerWord();
    return tree;
}

// Only a PatchError is caught and turned into its message; any other exception escapes and fails
// the test. A patch that builds yields "no error".
std::string errorOf(const std::string& patch) {
    try {
        EngineContext context;
        build(patch, context);
    } catch (const PatchError& e) {
        return e.what();
    }
    return "no error";
}

TEST(PatchTree, BuildsLiveUnitsWithTheirStoredValues) {
    EngineContext context;
    const UnitTree tree = build(test::FULL_PATCH, context);
    auto& root = static_cast<RootMixer&>(*tree.root);
    // Stored values are integers: a volume of 0.9 is kept as 900 and a return_pan of 0.5 as 2500.
    EXPECT_EQ(root.params.storedValue(RootMixer::PARAM_MASTER_VOLUME), 900);
    // Channel 9 lists MIDI channels 9 and 10, giving bits 0x200 | 0x400. Channel 3 lists none and
    // gets bit 3, its own index.
    EXPECT_EQ(root.params.storedValue(RootMixer::PARAM_CHANNEL_MASK + 9), 0x600);
    EXPECT_EQ(root.params.storedValue(RootMixer::PARAM_CHANNEL_MASK + 3), 0x8);
    EXPECT_EQ(root.params.storedValue(RootMixer::PARAM_BUS_RETURN_PAN + 1), 2500);
    EXPECT_EQ(root.params.storedValue(RootMixer::PARAM_ROOT_SETTING), -2);

    const ChannelUnit& lead = root.channel(0);
    // A pan of -0.25 is stored as -1250 and a send of -0.1 as -100.
    EXPECT_EQ(lead.params.storedValue(ChannelUnit::PARAM_PAN), -1250);
    EXPECT_EQ(lead.params.storedValue(ChannelUnit::PARAM_SEND + 1), -100);
    ASSERT_NE(lead.instrument(), nullptr);
    EXPECT_EQ(lead.instrument()->typeId, TYPE_SUBTRACTIVE);
    for (int s = 0; s < EffectSlots::SLOTS; ++s)
        EXPECT_NE(lead.effects()[s], nullptr) << s;
    EXPECT_EQ(lead.effects()[0]->params.storedValue(7), 25);  // lookahead 2.5 ms

    const auto& envelope = static_cast<const EnvelopeUnit&>(*lead.instrument()->firstChild());
    ASSERT_EQ(envelope.record().points.size(), 7u);
    EXPECT_EQ(envelope.record().points[1].time, 3500);  // thousandths of a millisecond
    EXPECT_EQ(envelope.record().points[6].flags, 77);
    // The ratio curve is 4 and its value_offset of 1 sits at bit 24.
    EXPECT_EQ(envelope.record().points[3].flags, 4 | 1 << 24);
    // loop_start 1 lands in the high half and sustain 2 in the low half.
    EXPECT_EQ(envelope.record().sustainWord, 0x00010002u);
    EXPECT_EQ(envelope.envMode(), ENVELOPE_LOOP | ENVELOPE_RELEASE_TO_SUSTAIN);
    const auto& second =
        static_cast<const EnvelopeUnit&>(*lead.instrument()->firstChild()->nextChild());
    EXPECT_TRUE(second.record().differenceCoded);
    EXPECT_EQ(second.record().points[1].value, 0);
    EXPECT_EQ(second.record().points[0].value, 1000);  // full scale without thousandths

    EXPECT_EQ(root.channel(9).effects()[0], nullptr);
    EXPECT_NE(root.channel(9).effects()[1], nullptr);
    EXPECT_EQ(root.bus(1).params.storedValue(EffectBus::PARAM_RETURN_FROM + 2), 500);
    EXPECT_NE(root.masterEffects()[0], nullptr);
    // All 12 route entries of FULL_PATCH are kept, including the raw one.
    EXPECT_EQ(lead.instrument()->controls.routes.size(), 12u);
}

// This is the full round trip. A dump that loses any stored detail would rebuild into different
// bytes.
TEST(PatchTree, DumpOfABuiltSongBuildsItAgainByteForByte) {
    EngineContext context;
    const std::vector<uint8_t> chunk = chunkOf(build(test::FULL_PATCH, context));
    EngineContext loadContext;
    const UnitTree loaded = load(chunk, loadContext);
    const Json patch = unitTreePatch(*loaded.root, loaded.treeWord);
    EngineContext again;
    EXPECT_TRUE(chunkOf(buildUnitTree(parsePatchText(formatPatchText(patch)), again)) == chunk);
    // Ids that build assigns by itself are not written.
    EXPECT_FALSE(patch["channels"][0]["instrument"].contains("id"));
}

TEST(PatchTree, DumpKeepsStoredFormsBeyondTheModel) {
    EngineContext context;
    UnitTree tree = build(test::FULL_PATCH, context);
    auto& root = static_cast<RootMixer&>(*tree.root);
    // Each change here departs from what a build produces by itself. The round trip below must
    // reproduce every one of them.
    tree.treeWord = 0x1234;
    // A record with fewer values and one with surplus values, a trailer that differs.
    Unit& instrument = *root.channel(0).instrument();
    instrument.stored.paramCount = 40;
    Unit& reverb = *root.channel(9).effects()[1];
    reverb.stored.paramCount = 7;
    reverb.stored.surplusParams = {5, -6};
    root.bus(1).stored.trailer = 0xCAFEF00D;
    // Ids of a song made elsewhere, and a header with a stray positional flag.
    reverb.instanceId = 4711;
    root.instanceId = 77;
    reverb.stored.header = 0x80000000u | reverb.identity();
    // The short reference-list form and a reference to no child, as words the reader takes.
    const uint32_t reverbId = reverb.identity();
    const uint32_t words[] = {0x0C000099, reverbId, 0, 0, 0x1F000005};
    UnitWriter extra;
    extra.writeU32(0);
    for (uint32_t w : words)
        extra.writeU32(w);
    MemoryStream stream(STREAM_READ_MODE, extra.bytes().data(),
                        static_cast<int32_t>(extra.bytes().size()));
    UnitReader reader(stream, standardUnitTypes());
    root.channel(9).readExtra(reader);

    const std::vector<uint8_t> chunk = chunkOf(tree);
    EngineContext loadContext;
    const UnitTree loaded = load(chunk, loadContext);
    const Json patch = unitTreePatch(*loaded.root, loaded.treeWord);
    EngineContext again;
    EXPECT_TRUE(chunkOf(buildUnitTree(parsePatchText(formatPatchText(patch)), again)) == chunk);
    // The tree word is dumped in full. So is the root's foreign id.
    EXPECT_EQ(patch["stored"]["tree_word"], 0x1234);
    EXPECT_EQ(patch["mixer"]["id"], 77);
    // channels[2] is the entry for channel 9, and its extra keeps all five words.
    EXPECT_EQ(patch["channels"][2]["stored"]["extra"].size(), 5u);
}

// A song made by another program: records in another order, an instrument whose second
// envelope is not stored, a child that no slot names, a channel that is not stored.
TEST(PatchTree, DumpKeepsRecordOrderAndUnstoredChildren) {
    const char* const parts = R"(
      "channels": [{"index": 2, "instrument": {"type": "subtractive", "envelopes": [
                        {"points": [{"time": 0, "value": 1}]}, null]},
                    "effects": [{"type": "delay"}],
                    "stored": {"unreferenced": [{"type": "reverb", "mix": 0.5}]%s}},
                   {"index": 5, "midi_channels": [1], "stored": {"recorded": false}}],
      "buses": [{"index": 0}])";
    // The %s in parts is filled with the channel's stored keys. The mixer's stored keys follow the
    // mixer's effect list. With two empty strings, the text gives the patch without any record
    // order.
    auto patchText = [&](const char* mixerStored, const char* channelStored) {
        char text[2048];
        std::snprintf(text, sizeof text, parts, channelStored);
        return std::string(R"({"mixer": {"effects": [{"type": "reverb"}])") + mixerStored + "}," +
               text + "}";
    };
    EngineContext context;
    const std::vector<uint8_t> plain = chunkOf(build(patchText("", ""), context));
    const std::vector<uint8_t> chunk = chunkOf(
        build(patchText(R"(, "stored": {"record_order": ["reverb:1", "bus:16", "channel:2"]})",
                        R"(, "record_order": ["reverb:4", "delay:3", "subtractive:2"])"),
              context));
    // Only record_order differs between the two patches, so an equal chunk would mean the order
    // was ignored.
    EXPECT_NE(chunk, plain);

    EngineContext loadContext;
    const UnitTree loaded = load(chunk, loadContext);
    const Json patch = unitTreePatch(*loaded.root, loaded.treeWord);
    EXPECT_EQ(patch["mixer"]["stored"]["record_order"][0], "reverb:1");
    // The envelope given as null stays null in the dump, and the unrecorded channel keeps recorded
    // false.
    EXPECT_TRUE(patch["channels"][0]["instrument"]["envelopes"][1].is_null());
    EXPECT_EQ(patch["channels"][1]["stored"]["recorded"], false);
    EngineContext again;
    EXPECT_TRUE(chunkOf(buildUnitTree(parsePatchText(formatPatchText(patch)), again)) == chunk);
}

TEST(PatchTree, MistakesAreReportedWithTheirPlace) {
    struct Case {
        const char* patch;
        const char* message;
    };
    // Each message starts with the path to the offending key. Where a known name is close, the
    // message suggests it.
    const Case cases[] = {
        {R"({"chanels": []})", R"(unknown patch key "chanels"; did you mean "channels"?)"},
        {R"({"channels": [{"instrument": {"type": "subtractiv"}}]})",
         R"(channels[0].instrument.type: unknown unit type "subtractiv"; did you mean "subtractive"?)"},
        {R"({"channels": [{"instrument": {"type": "reverb"}}]})",
         "channels[0].instrument.type: reverb is not an instrument (patch_bus, subtractive, "
         "wavetable or program_select)"},
        {R"({"channels": [{"effects": [{"type": "subtractive"}]}]})",
         "channels[0].effects[0].type: subtractive is not an effect"},
        {R"({"channels": [{"effects": [{"type": "reverb"}, {"type": "reverb"}, {"type": "reverb"},
            {"type": "reverb"}, {"type": "reverb"}, {"type": "reverb"}, {"type": "reverb"},
            {"type": "reverb"}, {"type": "reverb"}]}]})",
         "channels[0].effects: a chain has room for 8 effects"},
        {R"({"channels": [{"index": 3}, {"index": 3}]})", "channels[1]: channel 3 is listed twice"},
        {R"({"channels": [{"index": 16}]})", "channels[0].index: 16 is outside 0 .. 15"},
        {R"({"mixer": {"channel_3_mask": 1}})",
         "mixer.channel_3_mask: channel masks and bus returns are set in the \"channels\" and "
         "\"buses\" entries (midi_channels, return, return_pan)"},
        {R"({"channels": [{"instrument": {"type": "subtractive", "envelopes": [{}, {}, {}]}}]})",
         "channels[0].instrument.envelopes: subtractive has 2 envelopes"},
        {R"({"channels": [{"instrument": {"type": "subtractive",
            "envelopes": [{"points": [{"time": 0, "value": 2}]}]}}]})",
         "channels[0].instrument.envelopes[0].points[0].value: a point's value lies in -1 .. 1"},
        {R"({"channels": [{"instrument": {"type": "subtractive",
            "envelopes": [{"points": [{"time": 0, "value": 0, "curve": "lienar"}]}]}}]})",
         R"(channels[0].instrument.envelopes[0].points[0].curve: unknown curve "lienar"; did you mean "linear"?)"},
        {R"({"channels": [{"index": 1, "volume": 1, "stored": {"recorded": false}}]})",
         "channels[0]: an entry that the song does not record sets only its index and the "
         "mixer's settings, not \"volume\""},
        {R"({"mixer": {"effects": [{"type": "reverb"}], "stored": {"record_order": ["reverb:9"]}}})",
         "mixer.stored.record_order[0]: \"reverb:9\" names no child of its own"},
        {R"({"channels": [{"effects": [{"type": "reverb", "id": 3}, {"type": "reverb", "id": 3}]}]})",
         "channels[0]: two children share one identity: a slot can only hold a child of its own "
         "unit that no sibling shares an identity with"},
        {R"({"channels": [{"instrument": {"type": "subtractive", "envelopes": [{"points":
            [{"time": 0, "value": 0}, {"time": 5, "value": 1}], "sustain": 2}]}}]})",
         "channels[0].instrument.envelopes[0].sustain: 2 is outside 0 .. 1"},
        {R"({"channels": [{"instrument": {"type": "subtractive", "envelopes": [{"points":
            [{"time": 0, "value": 0}], "loop": true, "loop_start": 1}]}}]})",
         "channels[0].instrument.envelopes[0].loop_start: 1 is outside 0 .. 0"},
        {R"({"channels": [{"instrument": {"type": "subtractive", "envelopes": [{"points":
            [{"time": 0, "value": 0, "value_offset": 9}]}]}}]})",
         "channels[0].instrument.envelopes[0].points[0].value_offset: 9 is outside 1 .. 8"},
        {R"({"channels": [{"instrument": {"type": "subtractive", "routes": [
            {"source": "mod_wheel", "target": "filter1_cutoff"},
            {"source": "publish", "to": "global:48"}]}}]})",
         "channels[0].instrument.routes[1].to: a publish route writes one of global:32 .. "
         "global:47"},
        {R"({"channels": [{"instrument": {"type": "subtractive", "routes": [
            {"source": "mod_wheel", "target": "filter1_cutoff", "range": [0, 2]}]}}]})",
         "channels[0].instrument.routes[0].range: the range lies outside filter1_cutoff's 0 .. 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.patch), c.message);
    }
}

// A patch nested 100,000 deep once overflowed the stack of the code that walks it; a name of
// megabytes once took minutes to compare with every known name.
TEST(PatchTree, HostileTextIsRefusedQuicklyInOneLine) {
    const std::string prefix = R"({"channels": [{"index": 0, "volume": )";
    const std::string deep = prefix + std::string(100000, '[') + std::string(100000, ']') + "}]}";
    // The first three levels are the patch, its channel list and the channel.
    const size_t tooDeep = prefix.size() + (MAX_PATCH_NESTING - 3) + 1;
    EXPECT_EQ(errorOf(deep), "line 1, column " + std::to_string(tooDeep) +
                                 ": lists and objects are nested more than 64 deep");

    // At 10 << 20, or 10485760, bytes, the message quotes only the first 48 characters and then
    // the size.
    const std::string misspelt(10 << 20, 'x');
    EXPECT_EQ(errorOf(R"({")" + misspelt + R"(": 1})"),
              "unknown patch key \"" + misspelt.substr(0, 48) + "...\" (10485760 bytes)");
    EXPECT_EQ(errorOf(R"({"channels": [{"instrument": {"type": ")" + misspelt + R"("}}]})"),
              "channels[0].instrument.type: unknown unit type \"" + misspelt.substr(0, 48) +
                  "...\" (10485760 bytes)");

    EXPECT_EQ(errorOf("{\n  \"tempo\": 1e400}"),
              "line 2, column 16: number overflow parsing '1e400'");
}

// Stored values that the named forms of a patch refuse come back in their stored forms.
TEST(PatchTree, DumpKeepsWhatTheNamedFormsRefuse) {
    EngineContext context;
    const UnitTree tree = build(R"({"channels": [{"instrument": {"type": "subtractive",
        "envelopes": [{"points": [{"time": 0, "value": 0}], "stored":
            {"sustain_word": 7}}],
        "routes": [{"raw": [131078, 65584, -1, 0, 0, 10000, 0, 0, 0, 0]},
                   {"raw": [3, 0, 42, 0, 0, 10000, 0, 0, 0, 5000]}]}}]})",
                                context);
    const std::vector<uint8_t> chunk = chunkOf(tree);
    // The dump here comes straight from the built tree without a load. It is rebuilt from the Json
    // without going through text.
    const Json patch = unitTreePatch(*tree.root, tree.treeWord);
    const Json& instrument = patch["channels"][0]["instrument"];
    // Named sustain and route forms cannot express these values. The dump therefore falls back to
    // sustain_word and raw, and rebuilding gives the same bytes.
    EXPECT_EQ(instrument["envelopes"][0]["stored"]["sustain_word"], 7);
    EXPECT_TRUE(instrument["routes"][0].contains("raw"));
    EXPECT_TRUE(instrument["routes"][1].contains("raw"));
    EngineContext again;
    EXPECT_EQ(chunkOf(buildUnitTree(patch, again)), chunk);
}

}  // namespace
}  // namespace lantern
