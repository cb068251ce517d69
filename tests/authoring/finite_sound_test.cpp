// Every setting within the documented ranges, and every stored value beyond them, keeps the
// instruments and effects finite. Each fault found once has its smallest patch here; a sweep of
// random settings looks for the next.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "authoring/parameter_catalogue.h"
#include "authoring/song_compiler.h"
#include "engine/unit_type_table.h"
#include "song/event_chunk.h"
#include "song/sequencer.h"
#include "song/unit_types.h"
#include "support/song_builder.h"

namespace lantern {
namespace {

// The song a patch makes with `score` in place of its own (empty) score.
std::vector<uint8_t> songOf(const Json& patch, const test::SongBuilder& score) {
    const std::vector<uint8_t> built = compilePatch(patch, ".").bytes;
    size_t scoreSize = 0;
    decodeEventChunk(built, &scoreSize);
    std::vector<uint8_t> song = encodeEventChunk(score.score());
    song.insert(song.end(), built.begin() + static_cast<std::ptrdiff_t>(scoreSize), built.end());
    return song;
}

// The first frame of `seconds` of the song that is not finite, or -1.
int64_t firstNonFiniteFrame(const std::vector<uint8_t>& song, double seconds) {
    const std::unique_ptr<Sequencer> sequencer = Sequencer::load(song);
    const std::vector<float> out =
        test::renderFrames(*sequencer, static_cast<int>(seconds * 44100.0));
    for (size_t i = 0; i < out.size(); ++i) {
        if (!std::isfinite(out[i])) return static_cast<int64_t>(i / 2);
    }
    return -1;
}

// One note of key 57 on MIDI channel 0, held for a second.
test::SongBuilder oneNote() {
    test::SongBuilder score;
    score.note(0, 0, 44100, 57, 100);
    return score;
}

std::string instrumentPatch(const std::string& settings) {
    return R"({"channels": [{"instrument": {)" + settings + "}}]}";
}

TEST(FiniteSound, SettingsThatOnceRanAwayStayFinite) {
    const int mixFeedback = findParameter(*findUnitType("wavetable"), "mix_feedback");
    const std::string cases[] = {
        // A cutoff envelope pulling the cutoff control below 0.
        R"("type": "subtractive", "filter1_env_cutoff": -1)",
        R"("type": "subtractive", "filter2_env_cutoff": -1)",
        // Negative damping without the band signal's damping to tame it.
        R"("type": "subtractive", "filter1_resonance": 1, "filter1_env_damping": -1)",
        // The wavetable mix's feedback around a filter that gains more than 1.
        R"("type": "wavetable", "mix_feedback": 10, "filter1_key_tracking": 0.49)",
        R"("type": "wavetable", "mix_feedback": 10, "filter1_mode": "gain_only",
           "filter1_gain": 4)",
        // A stored value far outside the parameter's range.
        R"("type": "wavetable", "param:)" + std::to_string(mixFeedback) + R"(": 16187000)",
        // Ring modulation scaled by itself, of an oscillator running backwards at full rate.
        R"("type": "patch_bus", "osc2_rate_a": -2, "ring_level": -1.7,
           "ring_level_source": "ring")",
        // The output scaling itself.
        R"("type": "patch_bus", "output_gain": 4, "output_gain_source_3": "output")",
    };
    for (const std::string& settings : cases) {
        const Json patch = parsePatchText(instrumentPatch(settings));
        EXPECT_EQ(firstNonFiniteFrame(songOf(patch, oneNote()), 2.0), -1) << settings;
    }
}

// LANTERN_SWEEP_SEED, or a fresh seed; printed, so that a failing sweep can be repeated.
uint32_t sweepSeed(const char* sweep) {
    const char* given = std::getenv("LANTERN_SWEEP_SEED");
    const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                           : std::random_device()();
    std::printf("%s: LANTERN_SWEEP_SEED=%u\n", sweep, seed);
    return seed;
}

// A value drawn within the parameter's documented range, as a patch writes it.
Json randomValue(const ParamInfo& param, std::mt19937& random) {
    if (param.kind == ParamKind::Enumeration || param.kind == ParamKind::BusSelector) {
        return param.values[random() % param.values.size()].value;
    }
    const double value = std::uniform_real_distribution<double>(param.min, param.max)(random);
    return param.kind == ParamKind::Integer ? Json(std::llround(value)) : Json(value);
}

Json randomUnit(const UnitTypeInfo& type, std::mt19937& random) {
    Json unit = {{"type", type.name}};
    for (const ParamInfo& param : type.params) {
        if (param.kind != ParamKind::Unused)
            unit[std::string(param.name)] = randomValue(param, random);
    }
    return unit;
}

// The units of a category that make or change sound themselves: a program select only passes
// notes on to the instruments it holds.
std::vector<const UnitTypeInfo*> typesOf(int32_t category) {
    std::vector<const UnitTypeInfo*> types;
    for (const UnitTypeInfo& type : unitTypeCatalogue()) {
        const UnitTypeRow* row = standardUnitTypes().find(type.typeId);
        if (row != nullptr && row->category == category && type.typeId != TYPE_PROGRAM_SELECT)
            types.push_back(&type);
    }
    return types;
}

// Hundreds of patches with every parameter of an instrument and two effects drawn at random
// within its range, each playing a chord that overlaps a second note. Set LANTERN_SWEEP_SEED to
// repeat a run.
TEST(FiniteSound, RandomSettingsWithinTheirRangesStayFinite) {
    const uint32_t seed = sweepSeed("random settings");
    std::mt19937 random(seed);
    const auto instruments = typesOf(CATEGORY_INSTRUMENT);
    const auto effects = typesOf(CATEGORY_EFFECT);
    ASSERT_EQ(instruments.size(), 3u);

    test::SongBuilder score;
    score.note(0, 0, 13000, 57, 100).note(0, 0, 9000, 64, 60).note(0, 6000, 8000, 69, 127);
    constexpr int PATCHES = 300;
    for (int n = 0; n < PATCHES; ++n) {
        Json channel = {
            {"instrument", randomUnit(*instruments[random() % instruments.size()], random)}};
        channel["effects"] = {randomUnit(*effects[random() % effects.size()], random),
                              randomUnit(*effects[random() % effects.size()], random)};
        const Json patch = {{"channels", {channel}}};
        const int64_t frame = firstNonFiniteFrame(songOf(patch, score), 0.4);
        EXPECT_EQ(frame, -1) << "patch " << n << " of seed " << seed << ":\n" << patch.dump(2);
    }
}

// A song can store any value for any parameter: the same sweep with every value of a third of the
// parameters drawn from the whole stored range instead.
TEST(FiniteSound, RandomStoredValuesBeyondTheRangesStayFinite) {
    const uint32_t seed = sweepSeed("random stored values");
    std::mt19937 random(seed);
    const auto instruments = typesOf(CATEGORY_INSTRUMENT);
    const auto effects = typesOf(CATEGORY_EFFECT);
    auto anyStoredValues = [&](const UnitTypeInfo& type) {
        Json unit = randomUnit(type, random);
        for (size_t i = 0; i < type.params.size(); ++i) {
            if (type.params[i].kind == ParamKind::Unused || random() % 3 != 0) continue;
            unit.erase(std::string(type.params[i].name));
            unit["param:" + std::to_string(i)] = static_cast<int32_t>(random());
        }
        return unit;
    };

    test::SongBuilder score;
    score.note(0, 0, 13000, 57, 100).note(0, 6000, 8000, 69, 127);
    constexpr int PATCHES = 100;
    for (int n = 0; n < PATCHES; ++n) {
        Json channel = {
            {"instrument", anyStoredValues(*instruments[random() % instruments.size()])}};
        channel["effects"] = {anyStoredValues(*effects[random() % effects.size()])};
        const Json patch = {{"channels", {channel}}};
        const int64_t frame = firstNonFiniteFrame(songOf(patch, score), 0.4);
        EXPECT_EQ(frame, -1) << "patch " << n << " of seed " << seed << ":\n" << patch.dump(2);
    }
}

}  // namespace
}  // namespace lantern
