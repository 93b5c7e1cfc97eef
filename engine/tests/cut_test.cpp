/*
 * Checks the order in which outlines are cut and the point where each one is entered. optimise
 * takes the outlines and the head's start, puts contained outlines before their containers and
 * otherwise goes to the nearest; orient picks the entry of one outline, and nesting_depth counts
 * its containers. The head's position carries over from one outline to the next, so each expected
 * first point depends on where the previous outline ended. Colours serve as labels to recognise
 * outlines after reordering.
 */
#include "core/burn/cut.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using design::Point;
using design::Polyline;

// The corners run counter-clockwise from the lower left, and the closing point is implied; the
// tests on vertex order rely on this.
Polyline square(double x, double y, double side, std::optional<std::string> color = std::nullopt) {
  return {{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}, true, std::move(color)};
}

Polyline circle(Point centre, double radius) {
  Polyline ring;
  ring.closed = true;
  for (int i = 0; i < 32; ++i) {
    const double angle = 2 * std::numbers::pi * i / 32;
    ring.points.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
  }
  return ring;
}

TEST(CutOrderTest, InsideIsCutBeforeItsContainer) {
  const Polyline outer = square(0, 0, 100);
  const Polyline inner = circle({50, 50}, 5);
  const auto ordered = cut::optimise({outer, inner}, {0, 0});
  ASSERT_EQ(ordered.size(), 2u);
  // The circle first although the square's box is nearer; it starts at its
  // vertex nearest the head.
  EXPECT_EQ(ordered[0].points.size(), inner.points.size());
  // The vertices are 11.25° apart starting at 0°, so index 20 lies at 225°, on the side of the
  // circle facing the head at (0, 0).
  EXPECT_EQ(ordered[0].points[0], inner.points[20]);
  // The square is entered at the corner nearest where the circle started.
  EXPECT_EQ(ordered[1].points[0], (Point{0, 0}));
}

TEST(CutOrderTest, SeparateSquaresGoNearestFirst) {
  const auto ordered = cut::optimise({square(40, 0, 10), square(0, 0, 10), square(20, 0, 10)}, {-5, 0});
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].points[0], (Point{0, 0}));
  // After each square the head is back at its starting vertex (0, 0), so the
  // next square is entered at its left-bottom corner.
  EXPECT_EQ(ordered[1].points[0], (Point{20, 0}));
  EXPECT_EQ(ordered[2].points[0], (Point{40, 0}));
}

TEST(CutOrderTest, IdenticalSquaresContainEachOtherAndGoInListOrder) {
  // Each square contains the other, so waiting strictly for contained outlines would never let
  // either go; list order settles it. From (50, 50) the nearest corner is (10, 10).
  const auto ordered = cut::optimise({square(0, 0, 10, "#a"), square(0, 0, 10, "#b")}, {50, 50});
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].color, "#a");
  EXPECT_EQ(ordered[1].color, "#b");
  EXPECT_EQ(ordered[0].points[0], (Point{10, 10}));
  EXPECT_EQ(cut::nesting_depth({square(0, 0, 10), square(0, 0, 10)}),
            (std::vector<std::size_t>{1, 1}));
}

TEST(CutOrderTest, EqualCostsFallToInputOrder) {
  const Polyline left{{{-10, 0}, {-10, 5}}, false, "#left"};
  const Polyline right{{{10, 0}, {10, 5}}, false, "#right"};
  // Both lines start 10 mm from the head, so the one listed first wins.
  const auto ordered = cut::optimise({right, left}, {0, 0});
  EXPECT_EQ(ordered[0].color, "#right");
}

TEST(CutOrderTest, OpenLineInsideHoldsBackItsContainer) {
  const Polyline line{{{2, 2}, {8, 8}}, false, "#line"};
  // The head already stands on the square's corner, yet the line goes first because it lies
  // inside. It runs from its nearer end (2, 2) to (8, 8).
  const auto ordered = cut::optimise({square(0, 0, 10, "#square"), line}, {0, 0});
  EXPECT_EQ(ordered[0].color, "#line");
  EXPECT_EQ(ordered[1].color, "#square");
  // The head ends at the line's far end (8, 8), so the square starts there.
  EXPECT_EQ(ordered[1].points[0], (Point{10, 10}));
}

TEST(CutOrderTest, OutlinesWithoutPointsComeLastAndLeaveTheHead) {
  const Polyline empty{{}, true, "#empty"};
  // The outline without points is listed first but has no vertex to travel to, so it must neither
  // go first nor affect the distances of the others.
  const auto ordered = cut::optimise({empty, square(20, 0, 5, "#a"), square(0, 0, 5, "#b")}, {0, 0});
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].color, "#b");
  EXPECT_EQ(ordered[1].color, "#a");
  EXPECT_EQ(ordered[2].color, "#empty");
  EXPECT_TRUE(cut::optimise({}, {0, 0}).empty());
  // A lone outline needs no ordering but is still turned to start at the head.
  const auto single = cut::optimise({square(0, 0, 10)}, {10, 10});
  EXPECT_EQ(single[0].points[0], (Point{10, 10}));
}

TEST(OrientTest, ClosedStartsNearestOpenRunsFromNearerEnd) {
  const Polyline ring = square(0, 0, 10);
  const Polyline turned = cut::orient(ring, {11, -1});
  // The start moves to (10, 0), but the corners keep their cyclic order, so the direction of
  // travel is unchanged.
  EXPECT_EQ(turned.points, (std::vector<Point>{{10, 0}, {10, 10}, {0, 10}, {0, 0}}));
  EXPECT_TRUE(turned.closed);
  // Equal distances keep the earliest vertex.
  EXPECT_EQ(cut::orient(ring, {5, 5}).points, ring.points);

  const Polyline line{{{0, 0}, {10, 0}}, false, "#c"};
  EXPECT_EQ(cut::orient(line, {9, 0}).points, (std::vector<Point>{{10, 0}, {0, 0}}));
  EXPECT_EQ(cut::orient(line, {9, 0}).color, "#c");
  // Both ends are √34 from (5, 3), and a tie leaves the line unreversed.
  EXPECT_EQ(cut::orient(line, {5, 3}).points, line.points);
  const Polyline dot{{{1, 1}}, true, {}};
  EXPECT_EQ(cut::orient(dot, {0, 0}), dot);
}

TEST(NestingDepthTest, CountsContainers) {
  // The 10 mm square lies in both larger ones, hence 2; the one at x = 200 lies apart, and the
  // outline without points counts as contained by nothing.
  const auto depth = cut::nesting_depth(
      {square(0, 0, 100), square(10, 10, 80), square(20, 20, 10), square(200, 0, 5), {{}, true, {}}});
  EXPECT_EQ(depth, (std::vector<std::size_t>{0, 1, 2, 0, 0}));
  // An open outline contains nothing.
  const Polyline open{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, false, {}};
  EXPECT_EQ(cut::nesting_depth({open, square(10, 10, 5)}), (std::vector<std::size_t>{0, 0}));
}

}  // namespace
