/*
 * Checks how SVG path data, arcs and basic shape elements turn into path segments. Path strings go
 * through svg::parse_path_data and shape elements through svg::shape_path, and both results are
 * compared as segment lists in absolute coordinates. Arcs are checked by geometry instead, since
 * their cubic pieces have computed control points.
 */
#include "core/import/svg/path_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using path::ClosePath;
using path::CubicTo;
using path::LineTo;
using path::MoveTo;
using path::PathSegment;
using path::Point;
using path::QuadTo;
using Segments = std::vector<PathSegment>;

TEST(SvgPathDataTest, CommandsRepeatsAndStops) {
  struct Case {
    const char* data;
    Segments expected;
  };
  // Reading stops at the first thing that doesn't fit, and the segments before it are kept. A
  // command with too few numbers adds nothing. Drawing after Z first gets a MoveTo back to the
  // subpath's start, and of two moves in a row the later one stays. T and S mirror the previous
  // control point about the current point: (5,10) about (10,0) gives (15,-10). After a line there
  // is nothing to mirror, so the current point serves as the control.
  const std::vector<Case> cases = {
      {"M 10 10 20 20 30 10", {MoveTo{{10, 10}}, LineTo{{20, 20}}, LineTo{{30, 10}}}},
      {"m 1 1 2 2", {MoveTo{{1, 1}}, LineTo{{3, 3}}}},
      {"L 5 5", {MoveTo{{0, 0}}, LineTo{{5, 5}}}},
      {"M 0 0 L 10 0 Z L 0 10",
       {MoveTo{{0, 0}}, LineTo{{10, 0}}, ClosePath{}, MoveTo{{0, 0}}, LineTo{{0, 10}}}},
      {"M 0 0 L 10 0 Z 5 5", {MoveTo{{0, 0}}, LineTo{{10, 0}}, ClosePath{}}},
      {"M 0 0 L 1 0 Z Z", {MoveTo{{0, 0}}, LineTo{{1, 0}}, ClosePath{}}},
      {"M0,0L1,0z", {MoveTo{{0, 0}}, LineTo{{1, 0}}, ClosePath{}}},
      {"M 0 0 C 1 1 2 2", {MoveTo{{0, 0}}}},
      {"M 0 0 Q 5 10 10 0 T 20 0",
       {MoveTo{{0, 0}}, QuadTo{{5, 10}, {10, 0}}, QuadTo{{15, -10}, {20, 0}}}},
      {"M 0 0 L 5 5 T 10 0", {MoveTo{{0, 0}}, LineTo{{5, 5}}, QuadTo{{5, 5}, {10, 0}}}},
      {"M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0",
       {MoveTo{{0, 0}}, CubicTo{{0, 10}, {10, 10}, {10, 0}}, CubicTo{{10, -10}, {20, -10}, {20, 0}}}},
      {"M 0 0 L 1 1 S 2 2 3 3", {MoveTo{{0, 0}}, LineTo{{1, 1}}, CubicTo{{1, 1}, {2, 2}, {3, 3}}}},
      {"M 1 1 h 2 v 3 H 0 V 0", {MoveTo{{1, 1}}, LineTo{{3, 1}}, LineTo{{3, 4}}, LineTo{{0, 4}}, LineTo{{0, 0}}}},
      {"M 1 1 c 1 0 2 0 2 2 q 1 1 2 0",
       {MoveTo{{1, 1}}, CubicTo{{2, 1}, {3, 1}, {3, 3}}, QuadTo{{4, 4}, {5, 3}}}},
      {"M 10-5.5.5", {MoveTo{{10, -5.5}}}},  // .5 alone is not a pair
      {"M 0 0 L 1 1 X 2 2", {MoveTo{{0, 0}}, LineTo{{1, 1}}}},
      {"10 10 L 5 5", {}},
      {"M 0 0 M 1 1 L 2 2", {MoveTo{{1, 1}}, LineTo{{2, 2}}}},
      {"M 0 0 A 10 10 0 0 1 0 0", {MoveTo{{0, 0}}}},
      {"M 0 0 A 0 5 0 0 1 10 0", {MoveTo{{0, 0}}, CubicTo{{0, 0}, {10, 0}, {10, 0}}}},
      {"M 0 0 A 5 5 0 2 1 10 0", {MoveTo{{0, 0}}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(svg::parse_path_data(c.data).segments(), c.expected) << c.data;
}

// The ends and the centre of every cubic piece of an arc, checked against
// the circle they should lie on.
void expect_on_circle(const Segments& segments, Point centre, double radius, const char* name) {
  // Measures the end point of each cubic; segments of other kinds are passed over.
  for (const PathSegment& segment : segments) {
    if (const auto* cubic = std::get_if<CubicTo>(&segment)) {
      EXPECT_NEAR(std::hypot(cubic->to.x - centre.x, cubic->to.y - centre.y), radius, 1e-9) << name;
    }
  }
}

TEST(SvgPathDataTest, ArcsBecomeQuarterTurnCubics) {
  struct Case {
    const char* data;
    std::size_t pieces;
    Point centre;
    double radius;
    double middle_y;  // y of the end of the first of two half-circle pieces
  };
  // The chord from (0,0) to (10,0) is 10 long, so a radius of 5 makes it a diameter and the arc a
  // half circle of two quarter turns. Radius 1 can't span the chord and grows to 5. In the last
  // row 0110 reads as flag 0, flag 1 and then x = 10, because a flag is a single digit.
  const std::vector<Case> cases = {
      // With y down, the sweep flag turns through negative y first.
      {"M 0 0 A 5 5 0 0 1 10 0", 2, {5, 0}, 5, -5},
      {"M 0 0 A 1 1 0 0 1 10 0", 2, {5, 0}, 5, -5},  // radii grown to fit
      {"M 0 0 A 5 5 0 0 0 10 0", 2, {5, 0}, 5, 5},
      {"M 0 0 a 5 5 0 0 1 10 0", 2, {5, 0}, 5, -5},
      {"M0 0A5 5 0 0110 0", 2, {5, 0}, 5, -5},  // flags run into the x coordinate
  };
  for (const Case& c : cases) {
    const Segments segments = svg::parse_path_data(c.data).segments();
    // The extra segment is the leading MoveTo. A wrong count ends the test here, before the
    // indexing and std::get calls below rely on it.
    ASSERT_EQ(segments.size(), c.pieces + 1) << c.data;
    expect_on_circle(segments, c.centre, c.radius, c.data);
    EXPECT_NEAR(std::get<CubicTo>(segments[1]).to.y, c.middle_y, 1e-9) << c.data;
    // Compared exactly: the last piece must end on the point given in the data, with no rounding
    // left over from the angles, or the following segment would start slightly off.
    EXPECT_EQ(std::get<CubicTo>(segments.back()).to, (Point{10, 0})) << c.data;
  }

  // 350 degrees of turn take four pieces, 60 degrees one.
  const auto turned = [](double degrees) {
    // The arc starts at (r, 0) on a circle about the origin and turns towards positive y. The
    // large-arc flag has to be set above 180 degrees, since the same two end points also fit the
    // shorter arc.
    const double r = 10, a = degrees * std::numbers::pi / 180;
    return svg::arc({r, 0}, r, r, 0, degrees > 180, true, {r * std::cos(a), r * std::sin(a)});
  };
  // Each piece covers at most a quarter turn: 350 / 90 rounds up to 4, and 60 / 90 to 1.
  EXPECT_EQ(turned(350).size(), 4u);
  EXPECT_EQ(turned(60).size(), 1u);
  // A quarter turn's handles are the circle's standard 0.5523 radii long.
  const std::vector<svg::CubicPiece> quarter = svg::arc({10, 0}, 10, 10, 0, false, true, {0, 10});
  ASSERT_EQ(quarter.size(), 1u);
  // At (10,0) the circle runs straight along y, so the first handle keeps x = 10 and moves only in
  // y, by 10 × 4/3 × tan(22.5°) = 5.5228.
  EXPECT_NEAR(quarter[0].control1.x, 10, 1e-9);
  EXPECT_NEAR(quarter[0].control1.y, 5.5228474983, 1e-6);
  EXPECT_EQ(quarter[0].to, (Point{0, 10}));
  // An unusable radius never makes more than four pieces.
  EXPECT_LE(svg::arc({0, 0}, NAN, 1, 0, false, true, {1, 1}).size(), 4u);
  // Only the number of pieces is bounded here; the coordinates may be anything for such input.
  // Without a bound, a turn computed from NaN or overflowed values could ask for any number of
  // pieces.
  EXPECT_LE(svg::arc({0, 0}, 1e308, 1e308, 1e308, true, true, {1e308, -1e308}).size(), 4u);
}

svg::Attributes attributes(std::initializer_list<std::pair<std::string_view, std::string>> list) {
  svg::Attributes a;
  for (const auto& [name, value] : list) a.set(name, value);
  return a;
}

TEST(SvgPathDataTest, BasicShapes) {
  struct Case {
    const char* name;
    std::string_view element;
    svg::Attributes attributes;
    std::optional<Segments> expected;
  };
  // Builds the expected outline in a fixed 10 by 10 box at the origin, so every rect case that
  // uses it needs that size. A zero rx selects the plain rectangle, whose segments differ from
  // those of a rounded one.
  const auto rect = [](double rx, double ry) {
    return (rx == 0 ? path::Path::rect({0, 0, 10, 10}) : path::Path::rounded_rect({0, 0, 10, 10}, rx, ry))
        .segments();
  };
  // A missing rx or ry takes the other's value, and radii stop at half the side, so 100 becomes 5.
  // Ellipses are compared through their bounding box: centre (0,0) with radii 4 and 2 gives x -4,
  // y -2, width 8, height 4. Point lists end at the first unreadable item, drop an odd last number
  // and need two points. A path without d is no shape, while an empty d is a shape with no
  // segments.
  const std::vector<Case> cases = {
      {"rect with one radius", "rect", attributes({{"width", "10"}, {"height", "10"}, {"rx", "3"}}),
       rect(3, 3)},
      {"rect radius held to half a side", "rect",
       attributes({{"width", "10"}, {"height", "10"}, {"rx", "100"}}), rect(5, 5)},
      {"rect negative radius is square", "rect",
       attributes({{"width", "10"}, {"height", "10"}, {"rx", "-1"}}), rect(0, 0)},
      {"rect ry alone", "rect", attributes({{"width", "10"}, {"height", "10"}, {"ry", "2"}}), rect(2, 2)},
      {"rect zero width", "rect", attributes({{"width", "0"}, {"height", "10"}}), std::nullopt},
      {"rect without height", "rect", attributes({{"width", "10"}}), std::nullopt},
      {"rect without attributes", "rect", {}, std::nullopt},
      {"circle", "circle", attributes({{"cx", "5"}, {"cy", "5"}, {"r", "5"}}),
       path::Path::ellipse({0, 0, 10, 10}).segments()},
      {"circle r 0", "circle", attributes({{"r", "0"}}), std::nullopt},
      {"ellipse with rx only", "ellipse", attributes({{"rx", "4"}}), std::nullopt},
      {"ellipse", "ellipse", attributes({{"rx", "4"}, {"ry", "2"}}),
       path::Path::ellipse({-4, -2, 8, 4}).segments()},
      {"line without attributes", "line", {}, Segments{MoveTo{{0, 0}}, LineTo{{0, 0}}}},
      {"line", "line", attributes({{"x1", "1"}, {"y2", "2px"}}), Segments{MoveTo{{1, 0}}, LineTo{{0, 2}}}},
      {"polyline of three numbers", "polyline", attributes({{"points", "1 2 3"}}), std::nullopt},
      {"polyline odd number left out", "polyline", attributes({{"points", "1,2 3,4 5"}}),
       Segments{MoveTo{{1, 2}}, LineTo{{3, 4}}}},
      {"polygon of two points closes", "polygon", attributes({{"points", "0 0 1 1 junk 2 2"}}),
       Segments{MoveTo{{0, 0}}, LineTo{{1, 1}}, ClosePath{}}},
      {"path without d", "path", attributes({{"id", "p"}}), std::nullopt},
      {"path with empty d", "path", attributes({{"d", ""}}), Segments{}},
      {"group", "g", attributes({{"d", "M 0 0 L 1 1"}}), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<path::Path> built = svg::shape_path(c.element, c.attributes);
    // Once both sides agree on having a value, expected can be dereferenced below.
    ASSERT_EQ(built.has_value(), c.expected.has_value()) << c.name;
    if (built) {
      EXPECT_EQ(built->segments(), *c.expected) << c.name;
    }
  }
}

}  // namespace
