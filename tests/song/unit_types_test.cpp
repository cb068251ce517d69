#include <gtest/gtest.h>

#include "song/unit_types.h"

namespace lantern {
namespace {

TEST(UnitTypes, ThirteenRowsInStoredOrder) {
    const int expected[] = {2, 3, 43, 1, 27, 29, 12, 25, 13, 28, 31, 62, 4};
    const auto rows = standardUnitTypes().rows();
    ASSERT_EQ(rows.size(), 13u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].typeId, expected[i]) << i;
    EXPECT_EQ(standardUnitTypes().find(3)->category, 0x8002);
    EXPECT_EQ(standardUnitTypes().find(57), nullptr);
}

}  // namespace
}  // namespace lantern
