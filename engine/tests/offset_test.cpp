/*
 * Checks how closed outlines grow, shrink and combine, by measuring the resulting rings and
 * probing single points instead of comparing exact vertices. Most tests build squares, call
 * offset, morv_compensated or boolean, and pass the result to the shared area and coverage
 * helpers. offset and boolean treat a list as one even-odd area, while morv_compensated keeps a
 * ring for each outline it is given. Every case stands alone and shares no state.
 */
#include "core/burn/offset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "outline_testing.hpp"

namespace {

using design::Point;
using design::Polyline;

using outline_testing::covered;
using outline_testing::inside;
using outline_testing::net_area;
using outline_testing::ring_area;
using outline_testing::square;

struct Probe {
  Point point;
  bool covered;
};

// A failed probe prints its coordinates, since one call checks several points and the line alone
// would not tell which one was wrong.
void expect_probes(const std::vector<Polyline>& outlines, std::initializer_list<Probe> probes) {
  for (const Probe& probe : probes) {
    EXPECT_EQ(covered(probe.point, outlines), probe.covered) << probe.point.x << ", " << probe.point.y;
  }
}

// The comparison covers points, colour and the closed flag, so even a change in the last digit
// fails. NaN counts as no distance here.
TEST(OffsetTest, NegligibleDistanceAndOpenOnlyComeBackUnchanged) {
  const std::vector<Polyline> input{square(0, 0, 10, "#a"), {{{0, 0}, {5, 5}}, false, {}}};
  EXPECT_EQ(offset::offset(input, 0), input);
  EXPECT_EQ(offset::offset(input, 1e-9), input);
  EXPECT_EQ(offset::offset(input, -1e-9), input);
  EXPECT_EQ(offset::morv_compensated(input, 1e-9), input);
  EXPECT_EQ(offset::offset(input, std::nan("")), input);
  // With nothing closed to work on, even a real distance of 3 leaves the list as it was.
  const std::vector<Polyline> open{{{{0, 0}, {5, 5}}, false, {}}};
  EXPECT_EQ(offset::offset(open, 3), open);
}

TEST(OffsetTest, GrowingASquareRoundsItsCorners) {
  const auto grown = offset::offset({square(0, 0, 10, "#c")}, 1);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_TRUE(grown[0].closed);
  EXPECT_EQ(grown[0].color, "#c");
  // 10×10 plus four 10×1 sides plus a circle of radius 1, a little less for the chords.
  const double exact = 100 + 40 + std::numbers::pi;
  // The exact area is about 143.14. The corner points lie on the arc and the chords between them
  // cut inside it, so the measured area must come out just below.
  EXPECT_NEAR(ring_area(grown[0]), exact, 0.03);
  EXPECT_LT(ring_area(grown[0]), exact);
  for (const Point& p : grown[0].points) {
    // Each of dx and dy is how far the point lies beyond the square on that axis, or 0 within its
    // span. A point at (11, 5) gives 1 and 0, so hypot yields its distance to the square.
    const double dx = std::max({-p.x, 0.0, p.x - 10});
    const double dy = std::max({-p.y, 0.0, p.y - 10});
    EXPECT_NEAR(std::hypot(dx, dy), 1, 0.011);
  }
  // A quarter arc at 0.2 radians a step needs 8 segments.
  std::size_t corner_points = 0;
  for (const Point& p : grown[0].points) corner_points += p.x > 10 && p.y > 10;
  // 8 segments have 9 points, but the two end points lie exactly on x = 10 or y = 10 and fail the
  // strict comparison, leaving 7.
  EXPECT_EQ(corner_points, 7u);
}

TEST(OffsetTest, LargeDistancesUseFinerJoinsAndAreClamped) {
  // At distance 5 the step is finer than the 0.2 radians used at distance 1. As above, the two arc
  // ends are not counted, so 12 segments give 11 points.
  const auto grown = offset::offset({square(0, 0, 10)}, 5);
  std::size_t corner_points = 0;
  for (const Point& p : grown[0].points) corner_points += p.x > 10 && p.y > 10;
  // 2·acos(0.998) ≈ 0.1265 rad: a quarter arc in 12 segments.
  EXPECT_EQ(corner_points, 11u);

  // The distance is cut to max_distance, so the right side ends that far beyond x = 10.
  const auto huge = offset::offset({square(0, 0, 10)}, 1e12);
  ASSERT_EQ(huge.size(), 1u);
  double max_x = 0;
  for (const Point& p : huge[0].points) max_x = std::max(max_x, p.x);
  EXPECT_NEAR(max_x, 10 + offset::max_distance, 0.01);
}

TEST(OffsetTest, NestedSquaresFormOneAreaWithAHole) {
  const auto result = offset::offset({square(0, 0, 100, "#outer"), square(20, 20, 60, "#inner")}, 1);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].color, "#outer");
  EXPECT_EQ(result[1].color, "#outer");
  // Outer ring first: it holds the hole.
  EXPECT_TRUE(inside(result[1].points[0], result[0]));
  // Growing the area by 1 narrows the hole from 20..80 to 21..79: x = 20.5 is now covered, while x
  // = 21.5 is still in the hole.
  expect_probes(result, {{{-0.5, 50}, true}, {{21.5, 50}, false}, {{20.5, 50}, true}, {{50, 50}, false}});
}

TEST(MorvCompensatedTest, NestedSquaresKeepTheirNesting) {
  const auto result =
      offset::morv_compensated({square(0, 0, 100, "#outer"), square(20, 20, 60, "#inner")}, 1);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].color, "#outer");
  EXPECT_EQ(result[1].color, "#inner");
  EXPECT_NEAR(ring_area(result[0]), 100 * 100 + 400 + std::numbers::pi, 0.05);
  // The inner outline bounds a hole, so it shrinks from 60 to 58 a side. Its corners stay sharp,
  // which allows a far tighter tolerance than the rounded outer ring.
  EXPECT_NEAR(ring_area(result[1]), 58 * 58, 1e-6);
  expect_probes(result, {{{-0.5, 50}, true}, {{20.5, 50}, true}, {{21.5, 50}, false}});
}

TEST(MorvCompensatedTest, VanishedOutlineIsKeptAsDrawn) {
  const Polyline small = square(5, 5, 1, "#s");
  // Moving each side of a 1 mm square inwards by 2 leaves nothing. offset returns an empty list,
  // but morv_compensated falls back to the outline as drawn.
  EXPECT_EQ(offset::morv_compensated({small}, -2), (std::vector<Polyline>{small}));
  EXPECT_TRUE(offset::offset({small}, -2).empty());

  // Open outlines, short closed ones and unusable coordinates pass through.
  const Polyline open{{{0, 0}, {5, 5}}, false, {}};
  const Polyline pair{{{0, 0}, {5, 5}}, true, {}};
  const Polyline far = square(2e9, 0, 10);
  const Polyline broken{{{0, 0}, {std::nan(""), 1}, {1, 1}}, true, {}};
  const auto passed = offset::morv_compensated({open, pair, far}, 1);
  EXPECT_EQ(passed, (std::vector<Polyline>{open, pair, far}));
  // Only the count is compared, because NaN is unequal to itself and an outline holding one would
  // never equal its own copy.
  EXPECT_EQ(offset::morv_compensated({broken}, 1).size(), 1u);
  EXPECT_TRUE(offset::offset({far, pair}, 1).empty());
}

TEST(MorvCompensatedTest, OverlappingNeighboursAreNotMerged) {
  // The gap is 0.5 mm and both squares grow by 1, so they overlap from x = 9.5 to 11 and still
  // come back as two rings.
  const auto result = offset::morv_compensated({square(0, 0, 10), square(10.5, 0, 10)}, 1);
  EXPECT_EQ(result.size(), 2u);
}

TEST(OffsetTest, ShrinkingADumbbellSplitsIt) {
  // Two 10 mm squares joined by a 1 mm wide neck.
  const Polyline dumbbell{{{0, 0}, {10, 0}, {10, 4.5}, {15, 4.5}, {15, 0}, {25, 0}, {25, 10},
                           {15, 10}, {15, 5.5}, {10, 5.5}, {10, 10}, {0, 10}},
                          true, {}};
  // The neck loses 1 mm from both its sides and vanishes, while each 10 mm square keeps an 8 mm
  // core.
  EXPECT_EQ(offset::offset({dumbbell}, -1).size(), 2u);
}

TEST(BooleanTest, AreasByOperation) {
  const std::vector<Polyline> a{square(0, 0, 10)};
  const std::vector<Polyline> b{square(5, 0, 10)};
  struct Case {
    const char* name;
    offset::Op op;
    double area;
    bool left, middle, right;
  };
  // a spans x 0 to 10 and b spans 5 to 15, so they share 5 × 10 = 50. The probes at x = 2, 7 and
  // 12 lie in a alone, in both and in b alone.
  const Case cases[] = {
      {"union", offset::Op::unite, 150, true, true, true},
      {"subtract", offset::Op::subtract, 50, true, false, false},
      {"intersect", offset::Op::intersect, 50, false, true, false},
      {"exclude", offset::Op::exclude, 100, true, false, true},
  };
  for (const Case& c : cases) {
    const auto result = offset::boolean(c.op, a, b);
    double total = 0;
    for (const Polyline& ring : result) {
      EXPECT_FALSE(ring.color) << c.name;
      // None of the four results has a hole, so adding up the ring areas gives the covered area.
      total += ring_area(ring);
    }
    EXPECT_NEAR(total, c.area, 1e-6) << c.name;
    EXPECT_EQ(covered({2, 5}, result), c.left) << c.name;
    EXPECT_EQ(covered({7, 5}, result), c.middle) << c.name;
    EXPECT_EQ(covered({12, 5}, result), c.right) << c.name;
  }
}

TEST(BooleanTest, OutlinesInOneListCombineByExclusiveOr) {
  // The second list is empty, so the result shows only how the first is read: the shared strip is
  // covered twice and therefore counts as outside.
  const auto result = offset::boolean(offset::Op::unite, {square(0, 0, 10), square(5, 0, 10)}, {});
  EXPECT_NEAR(net_area(result), 100, 1e-6);
  expect_probes(result, {{{2, 5}, true}, {{7, 5}, false}, {{12, 5}, true}});

  // The same even-odd area however many outlines build it.
  std::vector<Polyline> rings;
  // Concentric squares with sides 100, 80, 60, 40 and 20. Covered and uncovered bands alternate,
  // giving a net area of 6000.
  for (int i = 0; i < 5; ++i) rings.push_back(square(i * 10.0, i * 10.0, 100 - i * 20.0));
  const auto nested = offset::boolean(offset::Op::unite, rings, {});
  EXPECT_EQ(nested.size(), 5u);
  EXPECT_NEAR(net_area(nested), 100 * 100 - 80 * 80 + 60 * 60 - 40 * 40 + 20 * 20, 1e-6);
}

TEST(BooleanTest, SliversAreDropped) {
  // A triangle 10 mm long and 1e-8 mm high, with an area of 5e-8 mm².
  const Polyline sliver{{{0, 0}, {10, 0}, {10, 1e-8}}, true, {}};
  EXPECT_TRUE(offset::boolean(offset::Op::unite, {sliver}, {}).empty());
}

}  // namespace
