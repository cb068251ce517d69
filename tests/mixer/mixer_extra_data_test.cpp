/*
 * Tests how the unit tree's references to instruments and effects are written to and read back
 * from the song stream. Words assembles expected streams as 32-bit words through UnitWriter, and
 * load reads a stream back into a RootMixer through UnitReader with a chosen type table.
 * withoutMagic trims a writeUnitTreeChunk result to what the reader consumes. The tests check
 * byte-exact round trips for trees built in code and for stored songs using the plain list form.
 * They also check how setters switch a list to the eight-slot form, which units setters reject,
 * and that malformed references raise SongFormatError with the right offset and message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/byte_stream.h"
#include "engine/song_format_error.h"
#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "mixer_test_units.h"

namespace lantern {
namespace {

using test::addProbe;
using test::addTone;
using test::mixerTestTypes;
using test::setParams;

// Builds the reader's stream word by word: the skipped word first, then the root's record.
struct Words {
    UnitWriter writer;
    // Appends each word in order and returns itself, so calls can be chained or repeated on one
    // stream.
    Words& operator()(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            writer.writeU32(w);
        return *this;
    }
    // The byte length written so far, used as the stream offset an error is expected to report.
    int64_t offset() const { return static_cast<int64_t>(writer.bytes().size()); }
    const std::vector<uint8_t>& bytes() const { return writer.bytes(); }
};

// A negative count stored as its two's-complement word; for example, negative(8) is 0xFFFFFFF8.
constexpr uint32_t negative(int32_t count) {
    return static_cast<uint32_t>(-count);
}

// The MemoryStream and reader live only for this call, and the returned tree is owned by the
// unique_ptr. The cast holds because every stream passed here starts with a root record.
std::unique_ptr<RootMixer> load(EngineContext& context, const std::vector<uint8_t>& stream,
                                const UnitTypeTable& types) {
    MemoryStream bytes(STREAM_READ_MODE, stream.data(), static_cast<int32_t>(stream.size()));
    UnitReader reader(bytes, types);
    return std::unique_ptr<RootMixer>(
        static_cast<RootMixer*>(reader.readUnit(nullptr, nullptr, context)));
}

// A chunk without its four-byte magic is what the reader's stream holds.
std::vector<uint8_t> withoutMagic(const std::vector<uint8_t>& chunk) {
    // Keeps everything after the first four bytes of the chunk.
    return {chunk.begin() + 4, chunk.end()};
}

// Serialises the words exactly as Words does and reports whether that byte run appears anywhere in
// bytes.
bool contains(const std::vector<uint8_t>& bytes, std::initializer_list<uint32_t> words) {
    Words w;
    w(words);
    return std::search(bytes.begin(), bytes.end(), w.bytes().begin(), w.bytes().end()) !=
           bytes.end();
}

// A tree built in code is written, then read back with the test types so the tone and probes are
// recreated, then written again. Both chunks, made with the same argument, must match byte for
// byte.
TEST(MixerExtraData, TreeBuiltInCodeIsWrittenReadAndWrittenAgainUnchanged) {
    EngineContext context;
    std::unique_ptr<RootMixer> root(static_cast<RootMixer*>(createRootMixer(context, nullptr)));
    setParams(*root, {{RootMixer::PARAM_MASTER_VOLUME, 800}});
    ChannelUnit& channel = root->channel(2);
    channel.markRecorded();
    setParams(channel, {{ChannelUnit::PARAM_VOLUME, 900}, {ChannelUnit::PARAM_WIDENER_DELAY, -40}});
    channel.setInstrument(&addTone(channel, 1));
    channel.setEffect(3, &addProbe(channel, 2));
    channel.setEffect(0, &addProbe(channel, 3));
    EffectBus& bus = root->bus(1);
    bus.markRecorded();
    bus.setEffect(7, &addProbe(bus, 1));
    root->setMasterEffect(0, &addProbe(*root, 4));

    const std::vector<uint8_t> chunk = writeUnitTreeChunk(*root, 0x1234);
    EngineContext loadContext;
    // The reload uses its own context, separate from the one that owns the tree being compared.
    auto loaded = load(loadContext, withoutMagic(chunk), mixerTestTypes());
    EXPECT_EQ(writeUnitTreeChunk(*loaded, 0x1234), chunk);

    const ChannelUnit& channel2 = loaded->channel(2);
    ASSERT_NE(channel2.instrument(), nullptr);
    EXPECT_EQ(channel2.instrument()->identity(), 0x2B000001u);
    ASSERT_NE(channel2.effects()[3], nullptr);
    EXPECT_EQ(channel2.effects()[3]->identity(), 0x1B000002u);
    EXPECT_EQ(channel2.effects()[0]->identity(), 0x1B000003u);
    // Slot 1 was never set, so it loads as null.
    EXPECT_EQ(channel2.effects()[1], nullptr);
    EXPECT_EQ(channel2.params.getInt(ChannelUnit::PARAM_WIDENER_DELAY), -40);
    ASSERT_NE(loaded->bus(1).effects()[7], nullptr);
    EXPECT_EQ(loaded->masterEffects()[0]->identity(), 0x1B000004u);
    // Lists built in code are stored with a count of -8.
    EXPECT_TRUE(contains(chunk, {0x2B000001, negative(8), 0x1B000003, 0, 0, 0x1B000002}));
}

// Channel 5 with a plain list of four references (one naming nothing) and an instrument
// reference naming nothing; bus 0 with a list of 2; the root with a list of 1.
std::vector<uint8_t> storedSong() {
    // The leading 0 is the skipped word, the same one the writer test below writes before the
    // root.
    Words w;
    w({0, 0x02000000, 1, 800, 2});
    w({0x83000005, 2, 1000, static_cast<uint32_t>(-2500), 0, 0});
    w({0x2B000009, 0x1B000004, 0, 0, 0, 0x83000005});
    w({0x84000010, 1, 5, 0, 0, negative(2), 0, 0x1B000001, 0x84000010});
    w({0, negative(1), 0x3E000002, 0x02000000});
    return w.bytes();
}

// Reading with standardUnitTypes and writing again must reproduce the stored bytes exactly, plain
// list and references that name nothing included. Meanwhile every slot and the instrument load as
// null.
TEST(MixerExtraData, StoredReferenceFormsAreWrittenBackAsTheyCame) {
    EngineContext context;
    const std::vector<uint8_t> song = storedSong();
    auto root = load(context, song, standardUnitTypes());
    UnitWriter writer;
    // The same leading word the stored song begins with, so the two byte vectors line up.
    writer.writeU32(0);
    writer.writeUnit(*root);
    EXPECT_EQ(writer.bytes(), song);

    const ChannelUnit& channel = root->channel(5);
    EXPECT_EQ(channel.params.getInt(ChannelUnit::PARAM_PAN), -2500);
    EXPECT_EQ(channel.instrument(), nullptr);
    for (int slot = 0; slot < EffectSlots::SLOTS; ++slot) {
        EXPECT_EQ(channel.effects()[slot], nullptr);
        EXPECT_EQ(root->bus(0).effects()[slot], nullptr);
        EXPECT_EQ(root->masterEffects()[slot], nullptr);
    }
    EXPECT_EQ(root->bus(0).params.getInt(EffectBus::PARAM_EVENT_CHANNEL), 5);
}

// Setting slot 2 keeps the plain four-entry list and writes the new reference into its third
// entry. Setting slot 5 turns the list into the eight-slot form and keeps the earlier entries.
// Reloading and rewriting that chunk gives identical bytes.
TEST(MixerExtraData, SettersKeepTheStoredListAbleToNameTheirEffects) {
    EngineContext context;
    auto root = load(context, storedSong(), mixerTestTypes());
    ChannelUnit& channel = root->channel(5);
    channel.setEffect(2, &addProbe(channel, 7));
    EXPECT_TRUE(contains(writeUnitTreeChunk(*root, 0),
                         {0x2B000009, 0x1B000004, 0, 0x1B000007, 0, 0x83000005}));

    channel.setEffect(5, &addProbe(channel, 8));  // beyond what the plain form can name
    const std::vector<uint8_t> chunk = writeUnitTreeChunk(*root, 0);
    EXPECT_TRUE(contains(chunk, {0x2B000009, negative(8), 0x1B000004, 0, 0x1B000007, 0, 0,
                                 0x1B000008, 0, 0, 0x83000005}));

    EngineContext reloadContext;
    auto reloaded = load(reloadContext, withoutMagic(chunk), mixerTestTypes());
    EXPECT_EQ(reloaded->channel(5).effects()[5]->identity(), 0x1B000008u);
    EXPECT_EQ(writeUnitTreeChunk(*reloaded, 0), chunk);
}

// Each refused call throws std::invalid_argument for one of these: an effect as instrument, an
// instrument in an effect slot, slot 8 when the slots are 0 to 7, or a probe sharing its identity
// with another child. A unit whose parent is another channel and a channel as master effect are
// refused too. Setting and then clearing an instrument with nullptr both succeed.
TEST(MixerExtraData, SettersRefuseUnitsTheSlotCannotHold) {
    EngineContext context;
    std::unique_ptr<RootMixer> root(static_cast<RootMixer*>(createRootMixer(context, nullptr)));
    ChannelUnit& channel = root->channel(0);
    Unit& effect = addProbe(channel, 1);
    Unit& tone = addTone(channel, 1);
    Unit& twin = addProbe(channel, 1);  // same identity as `effect`
    Unit& elsewhere = addTone(root->channel(1), 2);

    EXPECT_THROW(channel.setInstrument(&effect), std::invalid_argument);
    EXPECT_THROW(channel.setEffect(0, &tone), std::invalid_argument);
    EXPECT_THROW(channel.setEffect(8, &effect), std::invalid_argument);
    EXPECT_THROW(channel.setEffect(0, &twin), std::invalid_argument);
    EXPECT_THROW(channel.setInstrument(&elsewhere), std::invalid_argument);
    EXPECT_THROW(root->setMasterEffect(0, &root->channel(3)), std::invalid_argument);
    channel.setInstrument(&tone);
    channel.setInstrument(nullptr);
    EXPECT_EQ(channel.instrument(), nullptr);
}

// One bad stream, with the byte offset and message fragment that its SongFormatError must carry.
struct Malformed {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t offset;
    const char* says;
};

// A root whose only child record is `child`, followed by the root's list of master effects.
Malformed rootWith(const char* name, const char* says,
                   const std::function<void(Words&, int64_t&)>& child,
                   const std::function<void(Words&, int64_t&)>& masterList) {
    Words w;
    // Stays -1 unless a callback records where the bad word sits.
    int64_t offset = -1;
    w({0, 0x02000000, 0, 1});
    child(w, offset);
    w({0});
    masterList(w, offset);
    w({0x02000000});
    return {name, w.bytes(), offset, says};
}

// Each case records its offset just before the word whose reference or count is wrong, so the
// error must point at that word.
std::vector<Malformed> malformedCases() {
    // An eight-slot master list with every slot empty, for cases whose fault lies in the child
    // record.
    const auto noMasterEffects = [](Words& w, int64_t&) {
        w({negative(8), 0, 0, 0, 0, 0, 0, 0, 0});
    };
    const auto probeRecord = [](Words& w) { w({0x1B000001, 0, 0, 0, 0x1B000001}); };
    const auto toneRecord = [](Words& w) { w({0x2B000001, 0, 0, 0, 0x2B000001}); };
    std::vector<Malformed> cases;
    // Two counts past the limit: -9, and 0x80000000, the most negative 32-bit count.
    for (uint32_t count : {negative(9), 0x80000000u}) {
        cases.push_back(rootWith(
            "a bus lists more than 8 effects", "it has room for 8",
            [count](Words& w, int64_t& at) {
                w({0x84000010, 0, 0, 0});
                at = w.offset();
                w({count, 0x84000010});
            },
            noMasterEffects));
    }
    cases.push_back(rootWith(
        "the instrument slot names an effect", "cannot be used as an instrument",
        [&](Words& w, int64_t& at) {
            w({0x83000000, 0, 1});
            probeRecord(w);
            w({0});
            at = w.offset();
            w({0x1B000001, 0, 0, 0, 0, 0x83000000});
        },
        noMasterEffects));
    cases.push_back(rootWith(
        "an effect slot names an instrument", "cannot be used as an effect",
        [&](Words& w, int64_t& at) {
            w({0x83000000, 0, 1});
            toneRecord(w);
            w({0, 0, negative(1)});
            at = w.offset();
            w({0x2B000001, 0x83000000});
        },
        noMasterEffects));
    cases.push_back(rootWith(
        "the first word of a plain list names an instrument", "cannot be used as an effect",
        [&](Words& w, int64_t& at) {
            w({0x83000000, 0, 1});
            toneRecord(w);
            w({0, 0});
            at = w.offset();
            w({0x2B000001, 0, 0, 0, 0x83000000});
        },
        noMasterEffects));
    cases.push_back(rootWith(
        "a master effect slot names a channel", "a unit of type 3",
        [](Words& w, int64_t&) {
            w({0x84000010, 0, 0, 0, negative(1), 0, 0x84000010});
        },
        [](Words& w, int64_t& at) {
            w({negative(1)});
            at = w.offset();
            w({0x83000000});
        }));
    return cases;
}

// Every case must throw SongFormatError rather than load, and a load that returns is reported as a
// failure. The offset must equal the recorded one, and what() must contain the expected fragment.
TEST(MixerExtraData, MalformedReferencesNameWhatAndWhere) {
    for (const Malformed& m : malformedCases()) {
        SCOPED_TRACE(m.name);
        EngineContext context;
        try {
            load(context, m.bytes, mixerTestTypes());
            ADD_FAILURE() << "no error";
        } catch (const SongFormatError& e) {
            EXPECT_EQ(e.offset(), m.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find(m.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace lantern
