/*
 * Tests ProgramSelectInstrument, which hands each MIDI note to a child instrument chosen by the
 * current program and the key's range. SelectRig builds a select with fake children for programs 0
 * and 5. It sends packed MIDI words to handleEvent, and its block() updates modulation before
 * processInFrame. held() checks a fake's key state. The stored-form test writes a select with one
 * wavetable entry and reads it back, expecting the same bytes. It then damages single words of the
 * entry and expects each read to throw a SongFormatError with a matching message.
 */
#include "instruments/program_select_instrument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dsp/render_block.h"
#include "engine/byte_stream.h"
#include "engine/engine_context.h"
#include "engine/song_format_error.h"
#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "instruments/fake_instrument.h"
#include "instruments/wavetable_instrument.h"
#include "runtime/memory.h"
#include "song/unit_types.h"

namespace lantern::test {
namespace {

// A program select holding fake instruments (a voice's sound is its note number) for program 0
// and program 5, driven the way a channel drives it.
struct SelectRig {
    // With withPrograms false, a and b stay null, and the test adds only its own entries.
    explicit SelectRig(bool withPrograms = true) {
        if (!withPrograms) return;
        a = addFake(1, 0, 0, 127);
        b = addFake(2, 5, 0, 127);
    }

    // Entries are added in call order, which decides overlaps: a fake later given keys 35..40
    // under program 0 never gets a note because the first program-0 entry already covers those
    // keys.
    FakeInstrument* addFake(int id, int program, int low, int high) {
        auto* fake = static_cast<FakeInstrument*>(
            createUnitOf<FakeInstrument, 99, CATEGORY_INSTRUMENT, -1>(context, select.get()));
        fake->instanceId = id;
        fake->params.loadValue(1, FakeInstrument::POOL);
        select->addEntry(program, low, high, fake);
        return fake;
    }
    void send(int status, int d1, int d2 = 0) {
        select->handleEvent(static_cast<uint32_t>(status | d1 << 8 | d2 << 16), 0);
    }
    void block() {
        select->updateModulation(true, nullptr, 0.0f);
        float* outputs[] = {left.data(), right.data()};
        processInFrame(*select, nullptr, outputs, 0);
    }
    static bool held(FakeInstrument* instrument, int key) {
        // A key counts as held only when the fake's key state for it records that same key number.
        return instrument->keyState(key).key == key;
    }

    EngineContext context;
    // context must stay declared before select: members are built in declaration order, and
    // select's initializer uses context.
    std::unique_ptr<ProgramSelectInstrument> select{
        static_cast<ProgramSelectInstrument*>(createProgramSelectInstrument(context, nullptr))};
    FakeInstrument* a = nullptr;
    FakeInstrument* b = nullptr;
    AlignedArray<float> left{RENDER_BLOCK};
    AlignedArray<float> right{RENDER_BLOCK};
};

// After program change 5, new notes go to b, while key 60 stays on a and its note-off still
// reaches a.
TEST(ProgramSelect, NewNotesGoToTheCurrentProgramAndHeldNotesFinishWhereTheyStarted) {
    SelectRig rig;
    rig.send(0x90, 60, 100);
    rig.send(0xC0, 5);
    rig.send(0x90, 62, 100);
    EXPECT_TRUE(SelectRig::held(rig.a, 60));
    EXPECT_TRUE(SelectRig::held(rig.b, 62));
    EXPECT_FALSE(SelectRig::held(rig.b, 60));

    rig.send(0x80, 60);
    EXPECT_FALSE(SelectRig::held(rig.a, 60));
    EXPECT_TRUE(SelectRig::held(rig.b, 62));

    // Struck again under another program, a still-held key lets go on the first instrument.
    rig.send(0xC0, 0);
    rig.send(0x90, 62, 100);
    EXPECT_FALSE(SelectRig::held(rig.b, 62));
    EXPECT_TRUE(SelectRig::held(rig.a, 62));
}

// Program 8 has no entry, so key 37 goes to an entry covering it, and that is a rather than low.
// In the kit, program 25 is absent too. Key 37 lies between the kick's 35..36 and the snare's
// 38..40, so it reaches neither.
TEST(ProgramSelect, KeyRangesSplitAKitAndAMissingProgramBorrowsWhatCoversTheKey) {
    SelectRig rig;
    FakeInstrument* low = rig.addFake(3, 0, 35, 40);
    rig.send(0x90, 36, 100);
    rig.send(0x90, 41, 100);
    EXPECT_TRUE(SelectRig::held(rig.a, 36)) << "the first entry of program 0 covers every key";
    rig.send(0xC0, 8);
    rig.send(0x90, 37, 100);
    EXPECT_TRUE(SelectRig::held(rig.a, 37));
    EXPECT_FALSE(SelectRig::held(low, 37));

    SelectRig kit(false);
    FakeInstrument* kick = kit.addFake(1, 0, 35, 36);
    FakeInstrument* snare = kit.addFake(2, 0, 38, 40);
    kit.send(0xC0, 25);  // a kit the set does not have
    kit.send(0x90, 36, 100);
    kit.send(0x90, 38, 100);
    kit.send(0x90, 37, 100);  // no entry: no sound
    EXPECT_TRUE(SelectRig::held(kick, 36));
    EXPECT_TRUE(SelectRig::held(snare, 38));
    EXPECT_FALSE(SelectRig::held(kick, 37) || SelectRig::held(snare, 37));
}

TEST(ProgramSelect, VolumeExpressionAndPanSetTheSideGains) {
    struct Case {
        int volume, expression, pan;
        double left, right;  // side gains
    };
    // Volume and expression each act as (value/127)^2, so the default volume 100 gives about
    // 0.620. A hard pan gives sqrt(2) on one side and 0 on the other.
    const double v100 = std::pow(100.0 / 127.0, 2.0);
    const Case cases[] = {
        {100, 127, 64, v100, v100},  // the defaults
        {127, 127, 64, 1.0, 1.0},
        {127, 64, 64, std::pow(64.0 / 127.0, 2.0), std::pow(64.0 / 127.0, 2.0)},
        {127, 127, 0, std::sqrt(2.0), 0.0},
        {127, 127, 127, 0.0, std::sqrt(2.0)},
        {0, 127, 64, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.expression << " " << c.pan);
        SelectRig rig;
        if (c.volume != 100) rig.send(0xB0, 7, c.volume);
        if (c.expression != 127) rig.send(0xB0, 11, c.expression);
        if (c.pan != 64) rig.send(0xB0, 10, c.pan);
        rig.send(0x90, 60, 100);
        rig.block();
        rig.block();  // the gains glide within the first block after a change
        // A fake voice's output is its note number, so the last sample of each side is 60 times
        // that side's gain.
        EXPECT_NEAR(rig.left[RENDER_BLOCK - 1], 60.0 * c.left, 1e-3);
        EXPECT_NEAR(rig.right[RENDER_BLOCK - 1], 60.0 * c.right, 1e-3);
    }
}

// CC 101 and 100 both at 0 select registered parameter 0. Then CC 6 gives 12 semitones and CC 38
// gives 50 cents, so 12 x 100 + 50 = 1250 cents. Before this the range is 200 cents, which is why
// full bend first reads 200/2400.
TEST(ProgramSelect, RegisteredParameterZeroSetsTheBendRangeTheInstrumentsSee) {
    SelectRig rig;
    auto wheelOf = [](FakeInstrument* instrument) {
        return instrument->controls.getControl(CONTROL_PITCH_BEND);
    };
    rig.send(0xE0, 127, 127);  // full up
    EXPECT_NEAR(wheelOf(rig.a), 200.0 / 2400.0, 1e-6);
    EXPECT_NEAR(wheelOf(rig.b), 200.0 / 2400.0, 1e-6);

    for (auto [number, value] : {std::pair{101, 0}, {100, 0}, {6, 12}, {38, 50}})
        rig.send(0xB0, number, value);
    EXPECT_EQ(rig.select->bendRangeCents(), 1250);
    EXPECT_NEAR(wheelOf(rig.a), 1250.0 / 2400.0, 1e-6);

    // Data entry after a non-registered parameter number belongs to someone else.
    rig.send(0xB0, 99, 1);
    // CC 99 selects a non-registered number, so this data entry of 2 must leave the 1250-cent
    // range alone.
    rig.send(0xB0, 6, 2);
    EXPECT_EQ(rig.select->bendRangeCents(), 1250);

    // Reset all controllers centres the wheel; the range stays.
    rig.send(0xB0, 121, 0);
    EXPECT_NEAR(wheelOf(rig.a), 0.0, 1e-3);
    EXPECT_EQ(rig.select->bendRangeCents(), 1250);
}

// Controller 123 lets both notes go, but a's released voice rings on; controller 120 then empties
// both instruments.
TEST(ProgramSelect, AllSoundOffCutsAndAllNotesOffReleases) {
    SelectRig rig;
    rig.send(0x90, 60, 100);
    rig.send(0xC0, 5);
    rig.send(0x90, 62, 100);
    rig.send(0xB0, 123, 0);
    EXPECT_FALSE(SelectRig::held(rig.a, 60));
    EXPECT_FALSE(SelectRig::held(rig.b, 62));
    EXPECT_EQ(rig.a->inUse(), 1) << "a released note rings on";

    rig.send(0xB0, 120, 0);
    EXPECT_EQ(rig.a->inUse(), 0);
    EXPECT_EQ(rig.b->inUse(), 0);
}

// A program select with one wavetable instrument, written as a song stores it.
std::vector<uint8_t> storedSelect(EngineContext& context) {
    // Program 24 over keys 30..90 with instance id 7 are the exact values the read test checks.
    std::unique_ptr<Unit> select(createProgramSelectInstrument(context, nullptr));
    Unit* instrument = createWavetableInstrument(context, select.get());
    instrument->instanceId = 7;
    static_cast<ProgramSelectInstrument&>(*select).addEntry(24, 30, 90, instrument);
    UnitWriter writer;
    writer.writeU32(0);  // the word a reader skips
    writer.writeUnit(*select);
    return writer.bytes();
}

std::unique_ptr<Unit> readSelect(EngineContext& context, std::vector<uint8_t> bytes) {
    // Unlike load in the song test, the stream starts at byte 0 and so includes the leading zero
    // word.
    MemoryStream stream(STREAM_READ_MODE, bytes.data(), static_cast<int32_t>(bytes.size()));
    UnitReader reader(stream, standardUnitTypes());
    return std::unique_ptr<Unit>(reader.readUnit(nullptr, nullptr, context));
}

TEST(ProgramSelect, IsReadAndWrittenAsStoredAndRefusesEntriesThatNameNothing) {
    EngineContext context;
    const std::vector<uint8_t> bytes = storedSelect(context);
    const std::unique_ptr<Unit> read = readSelect(context, bytes);
    const auto& select = static_cast<const ProgramSelectInstrument&>(*read);
    ASSERT_EQ(select.entries().size(), 1u);
    EXPECT_EQ(select.entries()[0].program, 24);
    EXPECT_EQ(select.entries()[0].lowKey, 30);
    EXPECT_EQ(select.entries()[0].highKey, 90);
    UnitWriter again;
    again.writeU32(0);
    again.writeUnit(*read);
    EXPECT_EQ(again.bytes(), bytes);

    // The entry's words sit before the record's closing word: program, keys, reference.
    struct Damage {
        size_t fromEnd;  // bytes from the end of the record to the word
        uint32_t word;
        const char* message;
    };
    // The loop below writes each word little-endian at fromEnd bytes before the end. Offsets 20,
    // 12 and 8 hit the program, the high key and the reference. The word 24 bytes from the end
    // must not exceed 512.
    const Damage damages[] = {
        {20, 200, "program 200"},
        {12, 200, "keys 30..200"},
        {8, 0x0D00002A, "names no instrument"},
        {24, 100000, "at most 512"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.message);
        std::vector<uint8_t> damaged = bytes;
        for (int k = 0; k < 4; ++k)
            damaged[damaged.size() - d.fromEnd + k] = static_cast<uint8_t>(d.word >> (8 * k));
        // Each damaged copy must throw SongFormatError whose problem text contains the case's
        // message; a normal return counts as a failure.
        try {
            readSelect(context, damaged);
            ADD_FAILURE() << "a damaged entry was read";
        } catch (const SongFormatError& e) {
            EXPECT_NE(std::string(e.problem()).find(d.message), std::string::npos) << e.problem();
        }
    }
}

}  // namespace
}  // namespace lantern::test
