/*
 * Checks the factor and fixed anchor that corner_scale derives when a box's corner is dragged to a
 * pointer. Corners count from 0 at the bottom-left, anticlockwise, and the opposite corner is the
 * anchor.
 */
#include "core/burn/arrange.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using arrange::CornerScale;
using geom::Point;
using geom::Rect;

TEST(CornerScaleTest, ScalesAboutTheOppositeCorner) {
  struct Case {
    const char* name;
    Rect box;
    std::int64_t corner;
    Point pointer;
    CornerScale expected;
  };
  const Rect box{0, 0, 100, 50};
  // The larger of the two side ratios wins: 150 / 100 = 1.5 beats 60 / 50 = 1.2. Past the anchor
  // both are negative, so the factor stops at 1 / 100, leaving the longer side 1 mm.
  const std::vector<Case> cases = {
      {"x ratio beats y ratio", box, 2, {150, 60}, {1.5, {0, 0}}},
      {"shrinking from the bottom-left", box, 0, {50, 25}, {0.5, {100, 50}}},
      {"bottom-right", box, 1, {120, -25}, {1.5, {0, 50}}},
      {"top-left", {10, 10, 100, 50}, 3, {-40, 110}, {2, {110, 10}}},
      {"past the anchor: longer side kept at 1 mm", box, 2, {-10, -10}, {0.01, {0, 0}}},
      {"zero width counts as 1e-6", {0, 0, 0, 20}, 1, {5, 30}, {5 / 1e-6, {0, 20}}},
      {"other corner numbers act as 0", box, 7, {50, 25}, {0.5, {100, 50}}},
      {"negative corner numbers act as 0", box, -1, {50, 25}, {0.5, {100, 50}}},
      {"a ratio that is not a number is passed over", box, 2, {NAN, 100}, {2, {0, 0}}},
      {"sides that are not numbers count as 1e-6", {0, 0, NAN, NAN}, 2, {-1, -1},
       {1 / 1e-6, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(arrange::corner_scale(c.box, c.corner, c.pointer), c.expected);
  }
}

}  // namespace
