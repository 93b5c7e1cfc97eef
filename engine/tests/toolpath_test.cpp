#include "core/burn/toolpath.hpp"

#include <gtest/gtest.h>

namespace {

using toolpath::Move;

TEST(BurnBoundsTest, CoversStartAndEndOfBurningMovesOnly) {
  // The first move starts at the origin.
  EXPECT_EQ(toolpath::burn_bounds({{10, 5, 1, 300, 1}}), (geom::Rect{0, 0, 10, 5}));
  // A travel move shifts the start without widening the box.
  EXPECT_EQ(toolpath::burn_bounds({{10, 10, 0, 0, 0}, {20, 10, 0.5, 300, 1}}),
            (geom::Rect{10, 10, 10, 0}));
  EXPECT_EQ(toolpath::burn_bounds({{10, 10, 0, 0, 0}, {20, 10, 0, 300, 0}}), std::nullopt);
  EXPECT_EQ(toolpath::burn_bounds({}), std::nullopt);
}

}  // namespace
