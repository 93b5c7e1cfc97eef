#include "core/burn/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

namespace {

using geom::Point;
using preview::Options;
using preview::Picture;
using toolpath::Move;
using Pixel = std::array<int, 4>;

// Interior pixels of a stroke at full coverage, worked out with 32-bit floats.
constexpr Pixel level32{46, 23, 8, 255};
constexpr Pixel level16{29, 14, 5, 159};
constexpr Pixel level10{22, 11, 4, 124};
constexpr Pixel level1{13, 6, 2, 70};
constexpr Pixel travel_blue{11, 52, 109, 115};
constexpr Pixel clear{0, 0, 0, 0};

Pixel at(const Picture& p, int column, int row) {
  const std::size_t i = (std::size_t(row) * p.width + column) * 4;
  return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

// A travel move to `from`, then a burn to `to`.
void add_line(std::vector<Move>& moves, Point from, Point to, double power,
              std::uint8_t burn = 0) {
  moves.push_back({from.x, from.y, 0, 0, 0});
  moves.push_back({to.x, to.y, power, 1000, burn});
}

// 1 pixel per mm on a 100 mm square bed: column = x, row = 100 - y.
Options one_per_mm(double line_width_mm = 10) {
  Options o;
  o.pixels_per_mm = 1;
  o.min_width_mm = line_width_mm;
  return o;
}

Picture draw(const std::vector<Move>& moves, const Options& options, double side = 100) {
  std::optional<Picture> picture = preview::render(moves, side, side, options);
  EXPECT_TRUE(picture.has_value());
  return picture.value_or(Picture{});
}

TEST(PreviewTest, PictureSize) {
  struct Case {
    const char* name;
    double width, height, pixels_per_mm, largest_side;
    std::optional<std::array<std::uint32_t, 2>> expected;
  };
  const double nan = std::nan(""), inf = INFINITY;
  const std::vector<Case> cases = {
      {"as asked", 400, 300, 10, 4096, {{4000, 3000}}},
      {"capped by the largest side", 400, 300, 20, 4096, {{4096, 3072}}},
      {"fractions round up", 10.01, 5, 10, 4096, {{101, 50}}},
      {"unbounded resolution", 100, 50, inf, 4096, {{4096, 2048}}},
      {"largest side far above real use is capped", 100, 50, 1000, 1e9, {{8192, 4096}}},
      {"no width", 0, 300, 10, 4096, std::nullopt},
      {"no height", 400, 0, 10, 4096, std::nullopt},
      {"negative size", -400, 300, 10, 4096, std::nullopt},
      {"size not a number", nan, 300, 10, 4096, std::nullopt},
      {"infinite size", inf, 300, 10, 4096, std::nullopt},
      {"no largest side", 400, 300, 10, 0, std::nullopt},
      {"negative largest side", 400, 300, 10, -4096, std::nullopt},
      {"largest side not a number", 400, 300, 10, nan, std::nullopt},
      {"no resolution", 400, 300, 0, 4096, std::nullopt},
      {"resolution not a number", 400, 300, nan, 4096, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.pixels_per_mm = c.pixels_per_mm;
    options.largest_side = c.largest_side;
    const std::optional<Picture> picture = preview::render({}, c.width, c.height, options);
    ASSERT_EQ(picture.has_value(), c.expected.has_value());
    if (!picture) continue;
    EXPECT_EQ(picture->width, (*c.expected)[0]);
    EXPECT_EQ(picture->height, (*c.expected)[1]);
    EXPECT_EQ(picture->rgba.size(), std::size_t(picture->width) * picture->height * 4);
  }
}

TEST(PreviewTest, NothingBurningLeavesThePictureTransparent) {
  std::vector<Move> moves;
  add_line(moves, {10, 10}, {90, 90}, 0);
  add_line(moves, {10, 90}, {90, 10}, -1);
  add_line(moves, {10, 50}, {90, 50}, std::nan(""));
  const Picture p = draw(moves, one_per_mm());
  EXPECT_TRUE(std::all_of(p.rgba.begin(), p.rgba.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PreviewTest, PowerSetsTheLevel) {
  struct Case {
    const char* name;
    double power;
    Pixel inside;
  };
  const std::vector<Case> cases = {
      {"full", 1.0, level32},
      {"half is level 16", 0.5, level16},
      {"ten 32nds", 10.0 / 32, level10},
      {"tiny powers still show at level 1", 0.01, level1},
      {"above full counts as full", 1.2, level32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Move> moves;
    add_line(moves, {20, 50}, {80, 50}, c.power);
    const Picture p = draw(moves, one_per_mm());
    EXPECT_EQ(at(p, 50, 50), c.inside);
    EXPECT_EQ(at(p, 20, 45), c.inside);  // top-left corner pixel of the stroke
    EXPECT_EQ(at(p, 50, 44), clear);     // above it
    EXPECT_EQ(at(p, 50, 55), clear);     // below it
    EXPECT_EQ(at(p, 10, 75), clear);     // the travel move to its start
  }
}

TEST(PreviewTest, CoverageAtStrokeEdges) {
  std::vector<Move> moves;
  add_line(moves, {10.5, 50}, {30, 50}, 1);
  const Picture p = draw(moves, one_per_mm());
  EXPECT_EQ(at(p, 10, 50), (Pixel{23, 11, 4, 128}));  // half covered
  EXPECT_EQ(at(p, 11, 50), level32);
  EXPECT_EQ(at(p, 29, 50), level32);
  EXPECT_EQ(at(p, 30, 50), clear);  // butt cap: nothing past the end
  EXPECT_EQ(at(p, 9, 50), clear);

  // 1.2 pixels wide centred on a row boundary: 0.6 of each row.
  std::vector<Move> thin;
  add_line(thin, {2, 5}, {8, 5}, 1);
  Options options;
  options.pixels_per_mm = 10;
  const Picture q = draw(thin, options, 10);
  EXPECT_EQ(at(q, 50, 49), (Pixel{28, 14, 5, 153}));
  EXPECT_EQ(at(q, 50, 50), (Pixel{28, 14, 5, 153}));
  EXPECT_EQ(at(q, 50, 48), clear);
  EXPECT_EQ(at(q, 50, 51), clear);
}

TEST(PreviewTest, LineWidths) {
  struct Case {
    const char* name;
    double pixels_per_mm;
    std::uint8_t burn;
    double expected_px;
  };
  const std::vector<Case> cases = {
      {"scan lines at least 1 pixel", 10, 0, 1.2},
      {"outline burns at least 3 pixels", 10, 1, 3.0},
      {"scan lines at 30 px/mm", 30, 0, 3.6},
      {"outline burns at 30 px/mm", 30, 1, 3.6},
      {"scan lines at 2 px/mm", 2, 0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Move> moves;
    add_line(moves, {1, 5.03}, {9, 5.03}, 1, c.burn);
    Options options;
    options.pixels_per_mm = c.pixels_per_mm;
    const Picture p = draw(moves, options, 10);
    double covered = 0;  // the column's coverage adds up to the line's width
    for (std::uint32_t row = 0; row < p.height; ++row) covered += at(p, p.width / 2, row)[3];
    EXPECT_NEAR(covered / 255, c.expected_px, 0.01);
  }
}

TEST(PreviewTest, OverlapsDarkenOnlyAcrossLevels) {
  const double same = 10.0 / 32, other = 20.0 / 32;
  std::vector<Move> moves;
  add_line(moves, {10, 30}, {90, 30}, same);
  add_line(moves, {30, 10}, {30, 90}, same);   // crosses the first at (30, 30)
  add_line(moves, {10, 70}, {90, 70}, same);
  add_line(moves, {70, 90}, {70, 10}, other);  // crosses at (70, 70) and (70, 30)
  const Picture p = draw(moves, one_per_mm());
  EXPECT_EQ(at(p, 30, 70), level10);  // bed (30, 30): one level over itself
  EXPECT_EQ(at(p, 50, 70), level10);
  // Level 10 first, then level 20 over it.
  EXPECT_EQ(at(p, 70, 30), (Pixel{39, 20, 7, 218}));
  EXPECT_EQ(at(p, 70, 70), (Pixel{39, 20, 7, 218}));
  EXPECT_EQ(at(p, 70, 50), (Pixel{33, 16, 5, 183}));
}

TEST(PreviewTest, TravelMovesOnlyWhenAsked) {
  std::vector<Move> moves{{0, 50.5, 0, 0, 0}, {100, 50.5, 0, 0, 0}, {20, 20, 0, 3000, 0}};
  Options options = one_per_mm();
  EXPECT_EQ(at(draw(moves, options), 50, 49), clear);
  options.draw_travel = true;
  const Picture p = draw(moves, options);
  EXPECT_EQ(at(p, 50, 49), travel_blue);  // one pixel wide, centred in row 49
  EXPECT_EQ(at(p, 50, 48), clear);
  EXPECT_EQ(at(p, 50, 50), clear);
}

TEST(PreviewTest, ConnectedMovesOfOneLevelJoinRoundly) {
  // Right, then up, in one level: the outer corner (bottom right of (50, 50))
  // is rounded, not square and not left open.
  std::vector<Move> joined;
  add_line(joined, {20, 50}, {50, 50}, 1);
  joined.push_back({50, 80, 1, 1000, 0});
  const Picture p = draw(joined, one_per_mm());
  EXPECT_EQ(at(p, 52, 52), level32);  // bed (52..53, 47..48): inside the round join
  EXPECT_EQ(at(p, 54, 54), clear);    // bed (54..55, 45..46): beyond it

  // Drawn the other way round, the level's second move does not start where
  // its first ended: two pieces with butt ends.
  std::vector<Move> apart;
  add_line(apart, {50, 50}, {50, 80}, 1);
  add_line(apart, {20, 50}, {50, 50}, 1);
  const Picture q = draw(apart, one_per_mm());
  EXPECT_EQ(at(q, 52, 52), clear);
  EXPECT_EQ(at(q, 50, 40), level32);  // bed (50, 60)
}

TEST(PreviewTest, PartlyOutsideAndUnusableMoves) {
  std::vector<Move> moves;
  add_line(moves, {-50, 50}, {50, 50}, 1);  // starts left of the picture
  add_line(moves, {1e300, 20}, {-1e300, 20}, 1);
  add_line(moves, {INFINITY, 30}, {10, 30}, 1);
  add_line(moves, {std::nan(""), 40}, {10, std::nan("")}, 1);
  add_line(moves, {20, 1e12}, {20, -1e12}, 0.5);
  const Picture p = draw(moves, one_per_mm());
  EXPECT_EQ(at(p, 0, 50), level32);
  EXPECT_EQ(at(p, 49, 50), level32);
  EXPECT_EQ(at(p, 50, 50), clear);
  EXPECT_EQ(at(p, 70, 80), clear);
}

// ---- The stroke covers exactly its pieces and joins ----

struct Piece {
  Point a, b;
};

// How far q lies inside (positive) or outside (negative) the stroke of one
// piece `half` to either side.
double piece_depth(Point q, const Piece& s, double half) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, length = std::hypot(dx, dy);
  const double along = ((q.x - s.a.x) * dx + (q.y - s.a.y) * dy) / length;
  const double across = std::abs((q.y - s.a.y) * dx - (q.x - s.a.x) * dy) / length;
  const double over_end = std::max({-along, along - length, 0.0});
  const double over_side = std::max(across - half, 0.0);
  if (over_end > 0 || over_side > 0) return -std::hypot(over_end, over_side);
  return std::min({along, length - along, half - across});
}

struct StrokeCheck {
  int wrongly_empty = 0;
  int wrongly_covered = 0;
  int checked = 0;
};

// Pixels at least 0.75 inside the union of the pieces' rectangles and the
// joins' discs must be fully covered; pixels 0.75 beyond all of them clear.
StrokeCheck check_stroke(const std::vector<Point>& line, double half, double side) {
  std::vector<Move> moves{{line[0].x, line[0].y, 0, 0, 0}};
  for (std::size_t i = 1; i < line.size(); ++i) moves.push_back({line[i].x, line[i].y, 1, 1000, 1});
  const Picture p = draw(moves, one_per_mm(2 * half), side);

  std::vector<Piece> pieces;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) pieces.push_back({line[i], line[i + 1]});
  StrokeCheck check;
  for (std::uint32_t row = 0; row < p.height; ++row) {
    for (std::uint32_t column = 0; column < p.width; ++column) {
      const Point q{column + 0.5, side - row - 0.5};
      double inside = -INFINITY, outside = INFINITY;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const double depth = piece_depth(q, pieces[i], half);
        inside = std::max(inside, depth);
        outside = std::min(outside, -depth);
        if (i == 0) continue;
        // A round join lies within the disc around its vertex; it covers the
        // whole disc when both pieces are at least half the width long.
        const Point v = pieces[i].a;
        const double from_vertex = std::hypot(q.x - v.x, q.y - v.y);
        outside = std::min(outside, from_vertex - half);
        const auto length = [](const Piece& s) { return std::hypot(s.b.x - s.a.x, s.b.y - s.a.y); };
        if (length(pieces[i - 1]) >= half && length(pieces[i]) >= half) {
          inside = std::max(inside, half - from_vertex);
        }
      }
      const int alpha = at(p, column, row)[3];
      if (inside >= 0.75) {
        ++check.checked;
        if (alpha != 255) ++check.wrongly_empty;
      } else if (outside >= 0.75) {
        ++check.checked;
        if (alpha != 0) ++check.wrongly_covered;
      }
    }
  }
  return check;
}

TEST(PreviewStrokeTest, SharpTurnsCrossingsAndReversals) {
  std::uint32_t seed = 7;
  const auto random = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed / 4294967296.0;
  };
  struct Case {
    const char* name;
    std::vector<Point> line;
    double half;
  };
  std::vector<Case> cases;

  Case scattered{"scattered points", {}, 4};
  for (int i = 0; i < 25; ++i) scattered.line.push_back({10 + 100 * random(), 10 + 100 * random()});
  cases.push_back(scattered);

  Case wiggle{"short wiggling pieces", {{60, 60}}, 3};
  double heading = 0;
  for (int i = 0; i < 300; ++i) {
    heading += (random() - 0.5) * 0.95 * 2 * std::numbers::pi;
    const double step = 0.4 + 2.5 * random();
    const Point last = wiggle.line.back();
    const Point next{std::clamp(last.x + step * std::cos(heading), 10.0, 110.0),
                     std::clamp(last.y + step * std::sin(heading), 10.0, 110.0)};
    if (next != last) wiggle.line.push_back(next);
  }
  cases.push_back(wiggle);

  // Exact reversals at (100, 30) and (60, 15), near ones in between.
  const Case reversals{"back and forth",
                       {{20, 30}, {100, 30}, {20, 30}, {100, 30.01}, {20, 30.03}, {100, 30},
                        {60, 100}, {60, 15}, {60, 60}},
                       2.5};
  cases.push_back(reversals);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrokeCheck check = check_stroke(c.line, c.half, 120);
    EXPECT_GT(check.checked, 10000);
    EXPECT_EQ(check.wrongly_empty, 0);
    EXPECT_EQ(check.wrongly_covered, 0);
  }
}

}  // namespace
