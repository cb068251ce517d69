#include <gtest/gtest.h>

#include "engine/engine_context.h"
#include "engine/unit.h"
#include "test_units.h"

namespace lantern {
namespace {

TEST(UnitParams, StoredThousandthsReadAsIntAndFloat) {
    EngineContext c;
    auto u = test::makePlain(c);
    u->params.loadValue(0, 1000);
    u->params.loadValue(1, -500);
    EXPECT_EQ(u->params.getInt(0), 1000);
    EXPECT_FLOAT_EQ(u->params.getFloat(0), 1.0f);
    EXPECT_FLOAT_EQ(u->params.getFloat(1), -0.5f);
    EXPECT_FALSE(u->params.changed(0));  // loading raises no flag
}

TEST(UnitParams, SetValueFlagsOnlyRealChangesAndIgnoresBadIndices) {
    EngineContext c;
    auto u = test::makePlain(c);
    u->params.loadValue(2, 7);
    u->params.setValue(2, 7);
    EXPECT_FALSE(u->params.changed(2));
    u->params.setValue(2, 8);
    EXPECT_TRUE(u->params.changed(2));
    EXPECT_TRUE(u->params.consumeChanged(2));
    EXPECT_FALSE(u->params.changed(2));
    u->params.setValue(-1, 5);
    u->params.setValue(8, 5);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(u->params.changed(i));
}

TEST(UnitParams, OverrideLastsOneGeneration) {
    EngineContext c;
    auto u = test::makePlain(c);
    u->params.loadValue(0, 250);
    u->params.loadValue(1, 900);
    u->params.copyToOverride(0, 1);
    EXPECT_EQ(u->params.getInt(1), 250);
    EXPECT_FLOAT_EQ(u->params.getFloat(1), 0.25f);
    EXPECT_TRUE(u->params.consumeChanged(1));
    u->params.copyToOverride(0, 1);  // same value, same generation: no new flag
    EXPECT_FALSE(u->params.changed(1));
    u->params.setValue(1, 950);  // the override keeps masking a new base value
    EXPECT_EQ(u->params.getInt(1), 250);
    u->params.consumeChanged(1);

    ++u->generation;
    EXPECT_EQ(u->params.getInt(1), 950);
    u->params.copyToOverride(0, 1);  // next generation: the same value counts as new
    EXPECT_TRUE(u->params.changed(1));
    u->params.copyToOverride(0, 8);  // out of range: nothing
}

// A unit whose validation writes the same index again: the guard drops the inner write.
struct Reentrant : test::PlainUnit {
    using PlainUnit::PlainUnit;
    int validateParameter(int index, int value) override {
        params.setValue(index, value + 1000);
        return value * 2;
    }
};

TEST(UnitParams, WriteGuardDropsReentrantWritesAndValidationShapesTheValue) {
    EngineContext c;
    Reentrant u(c, nullptr);
    u.params.setValue(3, 21);
    EXPECT_EQ(u.params.getInt(3), 42);
}

}  // namespace
}  // namespace lantern
