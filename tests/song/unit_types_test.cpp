#include <gtest/gtest.h>

#include <iterator>

#include "song/unit_types.h"

namespace lantern {
namespace {

TEST(UnitTypes, RowsInStoredOrder) {
    // The thirteen types of the song format in their stored order, then the program select.
    const int expected[] = {2, 3, 43, 1, 27, 29, 12, 25, 13, 28, 31, 62, 4, 44};
    const auto rows = standardUnitTypes().rows();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].typeId, expected[i]) << i;
    EXPECT_EQ(standardUnitTypes().find(3)->category, 0x8002);
    EXPECT_EQ(standardUnitTypes().find(57), nullptr);
}

}  // namespace
}  // namespace lantern
