/*
 * Checks how paths are built from move, line, curve and close calls, how they are flattened into
 * polylines within a tolerance, and how long point lists are thinned. The builder tests compare
 * exact segment lists, and the flattening cases are replayed through that same builder, so its
 * rules shape what the flattener receives. Curves are checked both by their piece count and by
 * measuring how far the result strays from the true curve. The simplifier is checked on small
 * hand-worked cases, then on a long random walk and a zigzag.
 */
#include "core/design/path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using design::Polyline;
using geom::Point;
using path::ClosePath;
using path::CubicTo;
using path::LineTo;
using path::MoveTo;
using path::Path;
using path::PathSegment;
using path::QuadTo;

using Segments = std::vector<PathSegment>;

TEST(PathBuilderTest, IgnoresWhatCannotApply) {
  Path p;
  // With no MoveTo yet there is no point to draw from, so these four calls must leave the path
  // empty and without a current point.
  p.line_to({1, 1});
  p.quad_to({1, 1}, {2, 2});
  p.cubic_to({1, 1}, {2, 2}, {3, 3});
  p.close();
  EXPECT_EQ(p.segments(), Segments{});
  EXPECT_EQ(p.current(), std::nullopt);

  p.move_to({1, 2});
  p.move_to({3, 4});  // replaces the first
  p.line_to({5, 6});
  p.close();
  // Nothing was drawn since the first close, so this one adds no second ClosePath.
  p.close();
  EXPECT_EQ(p.segments(), (Segments{MoveTo{{3, 4}}, LineTo{{5, 6}}, ClosePath{}}));
  // Closing brings the current point back from (5, 6) to the start of the subpath.
  EXPECT_EQ(p.current(), (Point{3, 4}));
  EXPECT_EQ(p.start(), (Point{3, 4}));
}

TEST(PathBuilderTest, AddPathReplaysMappedSegmentsByTheSameRules) {
  Path other;
  other.move_to({1, 0});
  other.quad_to({2, 0}, {2, 1});
  other.cubic_to({3, 1}, {3, 2}, {4, 2});
  other.close();

  Path p;
  p.move_to({100, 100});  // replaced by the other path's leading MoveTo
  p.add_path(other, geom::Affine::translation(10, 20));
  // Every point, controls included, moves by (10, 20): the quad's control (2, 0) becomes (12, 20).
  // The single MoveTo shows that a pending move is replaced during replay just as in direct calls.
  EXPECT_EQ(p.segments(), (Segments{MoveTo{{11, 20}}, QuadTo{{12, 20}, {12, 21}},
                                    CubicTo{{13, 21}, {13, 22}, {14, 22}}, ClosePath{}}));
  EXPECT_EQ(p.current(), (Point{11, 20}));

  Path same = p;
  same.add_path(Path{}, geom::Affine::scale(2, 2));
  EXPECT_EQ(same, p);

  // Adding a path to itself replays what it held before.
  Path twice;
  twice.move_to({0, 0});
  twice.line_to({1, 0});
  // The source grows while it is being read here, so the replay has to stop at the two segments
  // present at the start; otherwise it would feed on its own output.
  twice.add_path(twice, geom::Affine::identity());
  EXPECT_EQ(twice.segments(),
            (Segments{MoveTo{{0, 0}}, LineTo{{1, 0}}, MoveTo{{0, 0}}, LineTo{{1, 0}}}));
}

TEST(PathBuilderTest, ShapesFollowTheirOutlineRecipes) {
  EXPECT_EQ(Path::rect({1, 2, 10, 5}).segments(),
            (Segments{MoveTo{{1, 2}}, LineTo{{11, 2}}, LineTo{{11, 7}}, LineTo{{1, 7}},
                      ClosePath{}}));

  // Share of the radius by which a control point sits beyond the arc's end, towards the corner.
  // The comparisons below are exact, so the expected values must be computed in a way that rounds
  // like the path code.
  const double k = 0.5522847498;
  // The radii are 4 across and 2 up, so the first corner arc runs from (20, 8) to (16, 10). The
  // outline begins halfway up the right edge and goes through increasing y first.
  const Path round = Path::rounded_rect({0, 0, 20, 10}, 4, 2);
  EXPECT_EQ(round.segments(),
            (Segments{MoveTo{{20, 5}}, LineTo{{20, 8}},
                      CubicTo{{20, 8 + k * 2}, {16 + k * 4, 10}, {16, 10}}, LineTo{{4, 10}},
                      CubicTo{{4 - k * 4, 10}, {0, 8 + k * 2}, {0, 8}}, LineTo{{0, 2}},
                      CubicTo{{0, 2 - k * 2}, {4 - k * 4, 0}, {4, 0}}, LineTo{{16, 0}},
                      CubicTo{{16 + k * 4, 0}, {20, 2 - k * 2}, {20, 2}}, ClosePath{}}));
  EXPECT_EQ(round.current(), (Point{20, 5}));

  const Path ellipse = Path::ellipse({0, 0, 20, 10});
  EXPECT_EQ(ellipse.segments(),
            (Segments{MoveTo{{20, 5}}, CubicTo{{20, 5 + k * 5}, {10 + k * 10, 10}, {10, 10}},
                      CubicTo{{10 - k * 10, 10}, {0, 5 + k * 5}, {0, 5}},
                      CubicTo{{0, 5 - k * 5}, {10 - k * 10, 0}, {10, 0}},
                      CubicTo{{10 + k * 10, 0}, {20, 5 - k * 5}, {20, 5}}, ClosePath{}}));
}

// Replays a segment list through the builder, so its rules apply before flattening: of two moves
// in a row only the second survives. A segment holds one alternative, so at most one of the tests
// matches.
Path from(const Segments& segments) {
  Path p;
  for (const PathSegment& s : segments) {
    if (const auto* m = std::get_if<MoveTo>(&s)) p.move_to(m->to);
    if (const auto* l = std::get_if<LineTo>(&s)) p.line_to(l->to);
    if (const auto* q = std::get_if<QuadTo>(&s)) p.quad_to(q->control, q->to);
    if (const auto* c = std::get_if<CubicTo>(&s)) p.cubic_to(c->control1, c->control2, c->to);
    if (std::holds_alternative<ClosePath>(s)) p.close();
  }
  return p;
}

TEST(FlattenTest, StraightSubpaths) {
  struct Case {
    const char* name;
    Segments segments;
    std::vector<Polyline> expected;
  };
  // A closing point equal to the start is dropped, yet the closed pair keeps both of its equal
  // points, as one point would be left otherwise. A MoveTo with nothing drawn after it gives no
  // polyline, and drawing after a close opens a new one at the old start.
  const std::vector<Case> cases = {
      {"rect", Path::rect({0, 0, 10, 5}).segments(),
       {{{{0, 0}, {10, 0}, {10, 5}, {0, 5}}, true, std::nullopt}}},
      {"drawn back to its start loses the repeat",
       {MoveTo{{0, 0}}, LineTo{{1, 0}}, LineTo{{1, 1}}, LineTo{{0, 0}}, ClosePath{}},
       {{{{0, 0}, {1, 0}, {1, 1}}, true, std::nullopt}}},
      {"closed pair stays closed",
       {MoveTo{{0, 0}}, LineTo{{0, 0}}, ClosePath{}},
       {{{{0, 0}, {0, 0}}, true, std::nullopt}}},
      {"lone points vanish", {MoveTo{{1, 1}}, MoveTo{{2, 2}}, LineTo{{3, 3}}, MoveTo{{5, 5}}},
       {{{{2, 2}, {3, 3}}, false, std::nullopt}}},
      {"move then close", {MoveTo{{1, 1}}, ClosePath{}}, {}},
      {"drawing after a close starts at the subpath start",
       {MoveTo{{1, 1}}, LineTo{{2, 1}}, LineTo{{2, 2}}, ClosePath{}, LineTo{{0, 5}}},
       {{{{1, 1}, {2, 1}, {2, 2}}, true, std::nullopt},
        {{{1, 1}, {0, 5}}, false, std::nullopt}}},
      {"open subpaths split at moves",
       {MoveTo{{0, 0}}, LineTo{{1, 0}}, MoveTo{{5, 5}}, LineTo{{6, 6}}, LineTo{{7, 5}}},
       {{{{0, 0}, {1, 0}}, false, std::nullopt},
        {{{5, 5}, {6, 6}, {7, 5}}, false, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path::flatten(from(c.segments), 0.1), c.expected);
  }
}

// Gives 0 unless the path flattens to exactly one polyline, so a wrong split fails the count
// instead of indexing an empty list.
std::size_t points_of_one(const Path& p, double tolerance) {
  const auto lines = path::flatten(p, tolerance);
  return lines.size() == 1 ? lines[0].points.size() : 0;
}

TEST(FlattenTest, CurvePieceCounts) {
  Path flat;  // control point halfway along the chord: d = 0
  flat.move_to({0, 0});
  flat.quad_to({5, 0}, {10, 0});
  // A curve with no bend still needs one piece, hence the two end points and nothing between.
  EXPECT_EQ(path::flatten(flat, 0.01),
            (std::vector<Polyline>{{{{0, 0}, {10, 0}}, false, std::nullopt}}));

  Path arch;  // d = 20: ceil(sqrt(0.25 · 20 / 0.1)) = 8 pieces
  arch.move_to({0, 0});
  arch.quad_to({5, 10}, {10, 0});
  // The root is about 7.07, rounded up to 8; pieces share their joints, so n pieces make n + 1
  // points.
  EXPECT_EQ(points_of_one(arch, 0.1), 9u);

  Path s_curve;  // d = |(10, -30)| = 31.6: ceil(sqrt(0.75 · 31.6 / 0.5)) = 7
  s_curve.move_to({0, 0});
  s_curve.cubic_to({0, 10}, {10, -10}, {10, 0});
  EXPECT_EQ(points_of_one(s_curve, 0.5), 8u);

  Path sharp;
  sharp.move_to({0, 0});
  sharp.cubic_to({1e6, 1e6}, {-1e6, 1e6}, {1, 0});
  // Here d is about 3.16e6, and the cubic formula would ask for some 48,700 pieces. The expected
  // 501 points show that a curve is cut off at 500 pieces.
  EXPECT_EQ(points_of_one(sharp, 0.001), 501u);

  // A tolerance that isn't positive turns each curve into its chord. NaN is listed because it
  // fails every ordered comparison, so a check for values at or below 0 would let it through.
  for (double tolerance : {0.0, -1.0, std::nan("")}) {
    SCOPED_TRACE(tolerance);
    EXPECT_EQ(path::flatten(arch, tolerance),
              (std::vector<Polyline>{{{{0, 0}, {10, 0}}, false, std::nullopt}}));
    EXPECT_EQ(points_of_one(s_curve, tolerance), 2u);
  }
}

// The farthest a flattened curve strays from the true one, sampled densely.
double worst_deviation(const std::vector<Point>& polyline, Point p0, Point c1, Point c2, Point p) {
  double worst = 0;
  for (int i = 0; i <= 2000; ++i) {
    const double t = i / 2000.0, u = 1 - t;
    const Point q{u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p.x,
                  u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p.y};
    double nearest = INFINITY;
    // Takes the nearest of all pieces for each of the 2001 samples. Neighbouring points must
    // differ, since the squared piece length is a divisor; with fewer than two points the distance
    // stays infinite and the tolerance check fails.
    for (std::size_t j = 0; j + 1 < polyline.size(); ++j) {
      const Point a = polyline[j], b = polyline[j + 1];
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double s = std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy),
                                  0.0, 1.0);
      nearest = std::min(nearest, std::hypot(q.x - a.x - s * dx, q.y - a.y - s * dy));
    }
    worst = std::max(worst, nearest);
  }
  return worst;
}

TEST(FlattenTest, StaysWithinTolerance) {
  const Point p0{0, 0}, c1{0, 30}, c2{40, -20}, p{40, 10};
  Path curve;
  curve.move_to(p0);
  curve.cubic_to(c1, c2, p);
  for (double tolerance : {1.0, 0.1, 0.01}) {
    SCOPED_TRACE(tolerance);
    const auto lines = path::flatten(curve, tolerance);
    ASSERT_EQ(lines.size(), 1u);
    // The ends are compared exactly: they must be the given points, not values recomputed from the
    // curve formula.
    EXPECT_EQ(lines[0].points.front(), p0);
    EXPECT_EQ(lines[0].points.back(), p);
    EXPECT_LE(worst_deviation(lines[0].points, p0, c1, c2, p), tolerance);
  }
}

TEST(FlattenTest, EllipsePassesItsQuarterPointsInOrder) {
  const auto lines = path::flatten(Path::ellipse({0, 0, 20, 10}), 0.05);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].closed);
  const std::vector<Point>& points = lines[0].points;
  EXPECT_EQ(points.front(), (Point{20, 5}));
  EXPECT_NE(points.back(), (Point{20, 5}));  // the repeated start was dropped
  std::size_t at = 0;
  for (Point quarter : {Point{10, 10}, Point{0, 5}, Point{10, 0}}) {
    // Each search starts where the previous one ended, so the quarter points must come in this
    // order. They can be matched exactly because each is the end point of one of the ellipse's
    // cubics.
    const auto found = std::find(points.begin() + at, points.end(), quarter);
    ASSERT_NE(found, points.end()) << quarter.x << "," << quarter.y;
    at = found - points.begin();
  }
}

TEST(SimplifyTest, KeepsOnlyPointsBeyondTheTolerance) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    double tolerance;
    std::vector<Point> expected;
  };
  // Distances are to the chord as a segment: (3, 0) lies on the line through (0, 0) and (1, 0) but
  // 2 away from the segment, so it stays. For equal distances, (1, 1) splits first, which leaves
  // (2, 1) about 0.45 from the new chord and drops it. With a tolerance of -1 taken literally,
  // even the collinear (1, 0) would be kept.
  const std::vector<Case> cases = {
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, 0.1, {{0, 0}, {2, 0}}},
      {"exactly at the tolerance is dropped", {{0, 0}, {1, 0.5}, {2, 0}}, 0.5, {{0, 0}, {2, 0}}},
      {"beyond the tolerance is kept", {{0, 0}, {1, 0.75}, {2, 0}}, 0.5,
       {{0, 0}, {1, 0.75}, {2, 0}}},
      {"distance to the segment, not its line", {{0, 0}, {3, 0}, {1, 0}}, 0.5,
       {{0, 0}, {3, 0}, {1, 0}}},
      {"closed stroke keeps the farthest point",
       {{0, 0}, {1, 0}, {3, 1}, {1, 0.5}, {0, 0}}, 0.5, {{0, 0}, {3, 1}, {0, 0}}},
      {"equal distances: the lowest index splits first",
       {{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.9, {{0, 0}, {1, 1}, {3, 0}}},
      {"negative tolerance counts as 0", {{0, 0}, {1, 0}, {2, 0}, {3, 1e-9}}, -1,
       {{0, 0}, {2, 0}, {3, 1e-9}}},
      {"two points", {{0, 0}, {0, 0}}, 1, {{0, 0}, {0, 0}}},
      {"none", {}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path::simplify(c.points, c.tolerance), c.expected);
  }
}

TEST(SimplifyTest, LargeInputStaysWithinTolerance) {
  // A quarter of a million points of a random walk: every dropped point must
  // lie within the tolerance of the kept piece that spans it.
  std::vector<Point> points;
  const std::size_t count = 250'000;
  std::uint32_t seed = 1;
  Point at;
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps at 2^32, so the walk is the same on every run, and the scaling
    // below maps the seed to an angle from 0 up to a full turn.
    seed = seed * 1664525u + 1013904223u;
    const double angle = seed * (2 * std::numbers::pi / 4294967296.0);
    at = {at.x + 0.1 * std::cos(angle), at.y + 0.1 * std::sin(angle)};
    points.push_back(at);
  }
  const double tolerance = 1.0;
  const std::vector<Point> kept = path::simplify(points, tolerance);
  ASSERT_GE(kept.size(), 2u);
  EXPECT_LT(kept.size(), count / 10);
  EXPECT_EQ(kept.front(), points.front());
  EXPECT_EQ(kept.back(), points.back());

  std::size_t k = 0;
  double worst = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Walks both lists together: k is the next kept point to meet, so a dropped point lies between
    // kept[k - 1] and kept[k]. This relies on the kept points being a subsequence in the original
    // order.
    if (points[i] == kept[k]) {
      ++k;
      continue;
    }
    ASSERT_GT(k, 0u);
    const Point a = kept[k - 1], b = kept[k];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double s = std::clamp(
        ((points[i].x - a.x) * dx + (points[i].y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    worst = std::max(worst, std::hypot(points[i].x - a.x - s * dx, points[i].y - a.y - s * dy));
  }
  // Reaching the end of the kept list proves that each kept point was found, in order, among the
  // input.
  EXPECT_EQ(k, kept.size());
  EXPECT_LE(worst, tolerance);
}

TEST(SimplifyTest, ZigzagKeepsEveryTooth) {
  // Equal teeth split off about one point at a time, the deepest chain of
  // ranges the reduction meets.
  std::vector<Point> zigzag;
  // A tooth lies 1 away from the segment between its two neighbours, well over the 0.25 allowed,
  // so all 3,000 points must come back.
  for (int i = 0; i < 3'000; ++i) zigzag.push_back({double(i), double(i % 2)});
  EXPECT_EQ(path::simplify(zigzag, 0.25), zigzag);
}

}  // namespace
