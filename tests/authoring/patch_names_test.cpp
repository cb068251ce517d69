/*
 * Checks the mapping between control indices and their names for each unit type. One test turns a
 * broad set of indices into names and parses them back. Another test parses names by hand,
 * including names that a type lacks or that fall out of range. A third test checks envelope curve
 * names.
 */
#include <gtest/gtest.h>

#include "authoring/patch_names.h"
#include "engine/control_block.h"
#include "engine/unit_type_table.h"

namespace lantern {
namespace {

TEST(PatchNames, EverySourceIndexHasANameThatReadsBack) {
    const int32_t types[] = {TYPE_ROOT_MIXER,  TYPE_CHANNEL,   TYPE_ENVELOPE, TYPE_PATCH_BUS,
                             TYPE_SUBTRACTIVE, TYPE_WAVETABLE, TYPE_REVERB};
    std::vector<int32_t> indices;
    // Plain indices 0 to 299, with the route source indices and a few global control indices added
    // after them.
    for (int32_t i = 0; i < 300; ++i)
        indices.push_back(i);
    for (int32_t i = ROUTE_STEPPED_RANDOM; i <= ROUTE_SMOOTHER; ++i)
        indices.push_back(i);
    // Global controls at offsets 0, 32, 47 and 1023 of GLOBAL_CONTROL_BASE, with 1023 as the
    // highest offset in the list.
    for (int32_t k : {0, 32, 47, 1023})
        indices.push_back(GLOBAL_CONTROL_BASE + k);
    for (int32_t type : types) {
        for (int32_t index : indices) {
            const std::string name = controlIndexName(index, type);
            EXPECT_EQ(parseControlIndexName(name, type), index) << type << " " << name;
        }
    }
}

TEST(PatchNames, NamesFollowTheirUnitType) {
    struct Case {
        std::string_view name;
        int32_t type;
        std::optional<int32_t> index;
    };
    // One name can map to different indices, or to none, depending on the unit type. The
    // out-of-range numbers and the malformed names all parse to nullopt.
    const Case cases[] = {
        {"mod_wheel", TYPE_CHANNEL, 3},
        {"controller:74", TYPE_CHANNEL, 35 + 74},
        {"global:32", TYPE_REVERB, GLOBAL_CONTROL_BASE + 32},
        {"velocity", TYPE_WAVETABLE, 26},
        {"voice_velocity", TYPE_WAVETABLE, 165},
        {"lfo_1", TYPE_WAVETABLE, 174},
        {"lfo_1", TYPE_SUBTRACTIVE, std::nullopt},
        {"voice_pitch", TYPE_SUBTRACTIVE, 172},
        {"voice_key_frequency", TYPE_ENVELOPE, 164},
        {"voice_pitch_ratio", TYPE_ENVELOPE, std::nullopt},
        {"publish", TYPE_CHANNEL, ROUTE_PUBLISH},
        {"controller:128", TYPE_CHANNEL, std::nullopt},
        {"global:1024", TYPE_CHANNEL, std::nullopt},
        {"control:x", TYPE_CHANNEL, std::nullopt},
        {"mod-wheel", TYPE_CHANNEL, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseControlIndexName(c.name, c.type), c.index) << c.name;
    }
}

TEST(PatchNames, EnvelopeCurves) {
    EXPECT_EQ(parseEnvelopeCurveName("approach"), 2);
    EXPECT_EQ(envelopeCurveName(4), "ratio");
    // A curve number with no name is written as its digits, yet the name parser does not take
    // digits back.
    EXPECT_EQ(envelopeCurveName(77), "77");
    EXPECT_EQ(parseEnvelopeCurveName("77"), std::nullopt);
}

}  // namespace
}  // namespace lantern
