#include "authoring/general_midi.h"

#include <gtest/gtest.h>

#include <vector>

#include "authoring/midi_fixtures.h"
#include "authoring/song_compiler.h"
#include "song/event_chunk.h"

namespace lantern::test {
namespace {

// A set whose melodic strip has programs 0, 24 and 40 and whose kit has two pieces.
Json smallSet() {
    // The table number marks the lender: programs 0, 24 and 40 get tables 0, 3 and 5 (program /
    // 8), and the two kit pieces get 8 and 9.
    auto sine = [](int table) { return Json{{"type", "wavetable"}, {"osc1_wavetable", table}}; };
    Json melodic = Json::array();
    for (int program : {0, 24, 40})
        melodic.push_back({{"program", program}, {"instrument", sine(program / 8)}});
    // Both kit pieces are program 0; they differ only by key list, 35–36 and 38–40.
    Json kit = Json::array({{{"program", 0}, {"keys", {35, 36}}, {"instrument", sine(8)}},
                            {{"program", 0}, {"keys", {38, 40}}, {"instrument", sine(9)}}});
    // The mixer and bus entries are what the first test expects to pass through unchanged.
    return {{"mixer", {{"transpose", -12}}},
            {"channels",
             {{{"index", 0},
               {"volume", 0.9},
               {"instrument", {{"type", "program_select"}, {"programs", melodic}}}},
              {{"index", 9}, {"instrument", {{"type", "program_select"}, {"programs", kit}}}}}},
            {"buses", {{{"index", 0}, {"return", 1}, {"effects", {{{"type", "reverb"}}}}}}}};
}

std::vector<int> programsOf(const Json& channel) {
    std::vector<int> programs;
    for (const Json& entry : channel["instrument"]["programs"])
        programs.push_back(entry["program"].get<int>());
    return programs;
}

TEST(GeneralMidiPatch, EachChannelGetsItsStripWithTheProgramsItPlays) {
    EventChunk score;
    score.secondsPerTick = 0.001;
    // Channel 0 plays program 24, then 40 (a program change without notes after it adds
    // nothing); channel 1 plays program 33, which the set lacks; channel 2 only has a
    // controller; channel 9 asks for kit 25.
    const std::vector<SongEvent> zero = {{0xC0, 24, 0, 0, 0},
                                         {0x90, 60, 100, 0, 1},
                                         {0xC0, 40, 0, 0, 10},
                                         {0x90, 62, 100, 0, 11},
                                         {0xC0, 100, 0, 0, 20}};
    // Channel 1 asks for program 33, which the set lacks.
    const std::vector<SongEvent> one = {{0xC1, 33, 0, 0, 0}, {0x91, 40, 90, 0, 1}};
    const std::vector<SongEvent> two = {{0xB2, 7, 100, 0, 0}};
    // Channel 9 asks for kit program 25; the set only has kit program 0.
    const std::vector<SongEvent> drums = {{0xC9, 25, 0, 0, 0}, {0x99, 36, 100, 0, 1}};
    score.channels = {ChannelScore::fromEvents(0, zero), ChannelScore::fromEvents(1, one),
                      ChannelScore::fromEvents(2, two), ChannelScore::fromEvents(9, drums)};

    const Json patch = generalMidiPatch(smallSet(), score);
    const Json& channels = patch["channels"];
    // Channel 2 has only a controller, so it gets no strip, leaving channels 0, 1 and 9.
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0]["index"], 0);
    // Program 100 at tick 20 has no note after it, so it is absent.
    EXPECT_EQ(programsOf(channels[0]), (std::vector<int>{24, 40}));
    // The select starts on 24, the first program the channel plays.
    EXPECT_EQ(channels[0]["instrument"]["program"], 24);
    EXPECT_EQ(channels[0]["volume"], 0.9) << "the strip's settings come with it";
    EXPECT_EQ(channels[1]["index"], 1);
    EXPECT_EQ(programsOf(channels[1]), (std::vector<int>{33}));
    // Table 0 is program 0's (0 / 8), the set's first melodic program.
    EXPECT_EQ(channels[1]["instrument"]["programs"][0]["instrument"]["osc1_wavetable"], 0)
        << "no program of its family: the set's first lends its instrument";
    EXPECT_EQ(channels[2]["index"], 9);
    // The set's two kit pieces, both program 0, come out relabelled as program 25, the one channel
    // 9 asked for.
    EXPECT_EQ(programsOf(channels[2]), (std::vector<int>{25, 25})) << "the whole kit, lent";
    EXPECT_EQ(patch["buses"], smallSet()["buses"]);
    EXPECT_EQ(patch["mixer"], smallSet()["mixer"]);
}

TEST(GeneralMidiPatch, ASetWithoutItsTwoStripsIsRefused) {
    Json noKit = smallSet();
    // Erasing element 1 drops the kit strip, leaving only the melodic one.
    noKit["channels"].erase(1);
    Json notSelect = smallSet();
    notSelect["channels"][0]["instrument"] = {{"type", "wavetable"}};
    for (const Json& set : {noKit, notSelect}) {
        // An empty score shows that the refusal depends on the set alone.
        EXPECT_THROW(generalMidiPatch(set, EventChunk{}), PatchError);
    }
}

// The compiled song's events of one channel, in delivery order.
std::vector<SongEvent> compiledEvents(const std::vector<uint8_t>& midi, int channel) {
    // Each call compiles the whole file again; the channel is picked only after decoding.
    const CompiledSong song = compileGeneralMidi(midi, "test.mid", smallSet());
    for (const ChannelScore& c : decodeEventChunk(song.bytes).channels) {
        if (c.channel == channel) return c.track().events;
    }
    return {};
}

TEST(GeneralMidiCompile, EventsOfOneTickKeepTheFilesOrder) {
    // At tick 480: RPN 0 selected, then data entry; a program change, then a note.
    MidiBytes track;
    // Deltas are relative, so the note-off 480 ticks on puts everything after it at tick 480.
    track.event(0, {0xB0, 91, 10}).event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0});
    track.event(0, {0xB0, 101, 0}).event(0, {0xB0, 100, 0}).event(0, {0xB0, 6, 12});
    track.event(0, {0xC0, 24}).event(0, {0x90, 62, 100}).event(480, {0x80, 62, 0});
    // Channel 1's note has no reverb-send controller of its own.
    track.event(0, {0x91, 50, 100}).event(10, {0x81, 50, 0}).endOfTrack();
    // Format 0, 480 ticks per beat, one track.
    const std::vector<uint8_t> midi = MidiBytes::file(0, 480, {track});

    auto tickOf = [](const std::vector<SongEvent>& events, int status, int d1) {
        for (const SongEvent& e : events) {
            if (e.status == status && e.data1 == d1) return e.tick;
        }
        return -1;
    };
    const std::vector<SongEvent> events = compiledEvents(midi, 0);
    // Within tick 480 the file order is kept by moving events a tick. The program change goes back
    // to 479, ahead of its note at 480. The data entry goes forward to 481, after the RPN
    // selection at 480.
    EXPECT_EQ(tickOf(events, 0xB0, 101), 480);
    EXPECT_EQ(tickOf(events, 0xB0, 6), 481);
    EXPECT_EQ(tickOf(events, 0xC0, 24), 479);
    EXPECT_EQ(tickOf(events, 0x90, 62), 480);

    // A channel that sets its reverb send keeps it; one that does not gets 40.
    auto sendsAtStart = [](const std::vector<SongEvent>& list) {
        std::vector<int> values;
        for (const SongEvent& e : list) {
            // Only controller 91 at tick 0 is counted, on any channel nibble.
            if (e.tick == 0 && (e.status & 0xF0) == 0xB0 && e.data1 == 91)
                values.push_back(e.data2);
        }
        return values;
    };
    // Channel 0 keeps its own value 10 and gets no added 40 beside it.
    EXPECT_EQ(sendsAtStart(events), std::vector<int>{10});
    EXPECT_EQ(sendsAtStart(compiledEvents(midi, 1)), std::vector<int>{40});
}

TEST(GeneralMidiCompile, ASongWithProgramSelectsDumpsToAPatchThatBuildsItBack) {
    MidiBytes track;
    track.event(0, {0xC0, 40}).event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0});
    track.event(0, {0x99, 36, 100}).event(480, {0x89, 36, 0}).endOfTrack();
    const CompiledSong song =
        compileGeneralMidi(MidiBytes::file(0, 480, {track}), "test.mid", smallSet());
    // decompileSong checks that building its patch gives the same bytes.
    const DecompiledSong dumped = decompileSong(song.bytes);
    // The kit is the second channel of the dumped patch. Its second piece keeps keys 38 and 40
    // although only key 36 played, because the whole kit is carried.
    const Json& kit = dumped.patch["channels"][1]["instrument"];
    EXPECT_EQ(kit["type"], "program_select");
    EXPECT_EQ(kit["programs"][1]["keys"], Json({38, 40}));
}

TEST(GeneralMidiCompile, AMalformedFileIsAnInputFileErrorNamingIt) {
    // A header chunk id and a length of 6 followed by a single byte, so the file ends inside the
    // header.
    const std::vector<uint8_t> bad = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0};
    try {
        compileGeneralMidi(bad, "broken.mid", smallSet());
        ADD_FAILURE() << "a broken file compiled";
    } catch (const InputFileError& e) {
        EXPECT_NE(std::string(e.what()).find("broken.mid"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace lantern::test
