/*
 * Checks the parameter catalogue used for authoring against fixed per-type parameter counts and
 * against the units that the engine actually builds. It also checks the catalogue's own rules:
 * defaults inside their ranges, snake_case names, non-empty descriptions and round trips between
 * natural values and stored integer steps. The last test checks the name suggestion used for
 * misspelt parameters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "authoring/parameter_catalogue.h"
#include "engine/engine_context.h"
#include "song/unit_types.h"

namespace lantern {
namespace {

TEST(Catalogue, EveryTypeHasOneEntryPerParameterWithUniqueNames) {
    // Parameter counts per type as the song format defines them.
    const std::pair<int, size_t> counts[] = {{1, 8},   {2, 40},  {3, 14},  {4, 9},   {12, 69},
                                             {13, 92}, {25, 24}, {27, 9},  {28, 11}, {29, 20},
                                             {31, 5},  {43, 53}, {62, 15}, {44, 3}};
    // The catalogue holds exactly these 14 types, so an added or missing type fails here.
    EXPECT_EQ(unitTypeCatalogue().size(), std::size(counts));
    for (auto [typeId, count] : counts) {
        const UnitTypeInfo* type = findUnitType(typeId);
        ASSERT_NE(type, nullptr) << typeId;
        EXPECT_EQ(type->params.size(), count) << type->name;
        std::set<std::string_view> names;
        for (const ParamInfo& p : type->params) {
            // set::insert reports false for a name seen before, which flags a duplicate within the
            // type.
            EXPECT_TRUE(names.insert(p.name).second) << type->name << "." << p.name;
        }
        // Lookup by name must give back the same entry as lookup by id.
        EXPECT_EQ(findUnitType(type->name), type);
    }
}

TEST(Catalogue, MatchesTheParameterCountOfEveryBuiltType) {
    EngineContext context;
    for (const UnitTypeRow& row : standardUnitTypes().rows()) {
        // Rows without a factory cannot be built, so they are skipped.
        if (row.factory == nullptr) continue;
        std::unique_ptr<Unit> unit(row.factory(context, nullptr));
        const UnitTypeInfo* type = findUnitType(row.typeId);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->params.size(), static_cast<size_t>(unit->params.count())) << type->name;
    }
}

TEST(Catalogue, DefaultsLieInTheirRangesAndNamesAreSnakeCase) {
    for (const UnitTypeInfo& type : unitTypeCatalogue()) {
        for (const ParamInfo& p : type.params) {
            const std::string where = std::string(type.name) + "." + std::string(p.name);
            EXPECT_TRUE(inRange(p, defaultStored(p))) << where;
            // The natural default converted to its stored step must give the same stored default.
            EXPECT_EQ(toStored(p, p.defaultValue), defaultStored(p)) << where;
            EXPECT_EQ(p.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                      std::string_view::npos)
                << where;
            EXPECT_FALSE(p.description.empty()) << where;
        }
    }
}

TEST(Catalogue, NaturalUnitsConvertToStoredSteps) {
    const UnitTypeInfo& reverb = *findUnitType("reverb");
    const ParamInfo& mix = reverb.params[findParameter(reverb, "mix")];
    // Mix is stored in steps of 0.001, so 0.25 becomes 250 and 0.2504 (250.4 steps) rounds to 250.
    EXPECT_EQ(toStored(mix, 0.25), 250);
    EXPECT_EQ(toStored(mix, 0.2504), 250);  // rounded to the nearest step
    EXPECT_DOUBLE_EQ(toNatural(mix, 250), 0.25);

    const UnitTypeInfo& eq = *findUnitType("equalizer");
    EXPECT_EQ(toStored(eq.params[findParameter(eq, "stage1_gain")], -6.5), -650);
    const UnitTypeInfo& delay = *findUnitType("delay");
    // Delay time uses 1024 steps per unit: 0.75 * 1024 = 768.
    EXPECT_EQ(toStored(delay.params[findParameter(delay, "left_time")], 0.75), 768);
    const UnitTypeInfo& channel = *findUnitType("channel");
    EXPECT_EQ(toStored(channel.params[findParameter(channel, "sleep_threshold")], -55), -550);
    EXPECT_EQ(toStored(channel.params[findParameter(channel, "pan")], -1), -5000);
    // A value outside the range has no stored form, so nullopt is returned.
    EXPECT_EQ(toStored(mix, 1e12), std::nullopt);

    const ParamInfo& curve = findUnitType("distortion")->params[5];
    EXPECT_EQ(findNamedValue(curve, "atanh")->value, 13);
    // atanh is value 13 of the sixth distortion parameter, and 14 is already outside its range.
    EXPECT_FALSE(inRange(curve, 14));
}

TEST(Catalogue, SuggestsTheNearestName) {
    const std::string_view names[] = {"room_size", "damping", "width", "freeze", "mix"};
    EXPECT_EQ(nearestName("romm_size", names), "room_size");
    EXPECT_EQ(nearestName("dampnig", names), "damping");
    // With no name close enough the suggestion is empty.
    EXPECT_EQ(nearestName("completely_different", names), "");
}

}  // namespace
}  // namespace lantern
