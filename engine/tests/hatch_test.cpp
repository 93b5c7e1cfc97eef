#include "core/burn/hatch.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using geom::Point;
using hatch::Polygons;
using hatch::Row;
using hatch::ScanSegment;
using hatch::Segment;
using toolpath::Move;

std::vector<Point> box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// One full-width segment per row from x0 to x1 at each y.
std::vector<Row> across(double x0, double x1, std::initializer_list<double> ys) {
  std::vector<Row> rows;
  for (const double y : ys) rows.push_back({{{x0, y}, {x1, y}}});
  return rows;
}

TEST(HatchLinesTest, RowsAtAngleZero) {
  struct Case {
    const char* name;
    Polygons polygons;
    double interval;
    std::vector<Row> rows;
  };
  std::vector<Row> with_hole = across(0, 10, {0.5, 1.5, 2.5});
  for (const double y : {3.5, 4.5, 5.5, 6.5}) with_hole.push_back({{{0, y}, {3, y}}, {{7, y}, {10, y}}});
  for (const double y : {7.5, 8.5, 9.5}) with_hole.push_back({{{0, y}, {10, y}}});

  const std::vector<Case> cases{
      {"square at 1 mm", {box(0, 0, 10, 10)}, 1,
       across(0, 10, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5})},
      // The line at 10.5 lies above the square.
      {"square at 3 mm", {box(0, 0, 10, 10)}, 3, across(0, 10, {1.5, 4.5, 7.5})},
      // Even-odd: the hole's rows are cut in two.
      {"square with a hole", {box(0, 0, 10, 10), box(3, 3, 7, 7)}, 1, with_hole},
      // The right side rises through (12, 2.5): one crossing there, not two.
      {"rising vertex", {{{0, 0}, {10, 0}, {12, 2.5}, {10, 5}, {0, 5}}}, 1,
       {{{{0, 0.5}, {10.4, 0.5}}}, {{{0, 1.5}, {11.2, 1.5}}}, {{{0, 2.5}, {12, 2.5}}},
        {{{0, 3.5}, {11.2, 3.5}}}, {{{0, 4.5}, {10.4, 4.5}}}}},
      // A valley of the outline at (5, 2.5) crosses twice at one point: an
      // empty pair and no row.
      {"valley", {{{0, 5}, {5, 2.5}, {10, 5}, {10, 6}, {0, 6}}}, 1,
       {{{{3, 3.5}, {7, 3.5}}}, {{{1, 4.5}, {9, 4.5}}}, {{{0, 5.5}, {10, 5.5}}}}},
      // A dip in the top edge: the valley's two crossings close one segment
      // and open the next.
      {"valley in the top edge", {{{0, 0}, {10, 0}, {10, 5}, {5, 2.5}, {0, 5}}}, 1,
       {{{{0, 0.5}, {10, 0.5}}}, {{{0, 1.5}, {10, 1.5}}}, {{{0, 2.5}, {5, 2.5}}, {{5, 2.5}, {10, 2.5}}},
        {{{0, 3.5}, {3, 3.5}}, {{7, 3.5}, {10, 3.5}}}, {{{0, 4.5}, {1, 4.5}}, {{9, 4.5}, {10, 4.5}}}}},
      // A peak at (5, 2.5) is crossed by neither of its edges.
      {"peak", {{{0, 0}, {10, 0}, {5, 2.5}}}, 1, {{{{1, 0.5}, {9, 0.5}}}, {{{3, 1.5}, {7, 1.5}}}}},
      // The bottom edge lies on the line at 0.5 and is passed over; the sides
      // hold their lower ends.
      {"edge on a line", {box(0, 0.5, 10, 2.5)}, 1, across(0, 10, {0.5, 1.5})},
      {"interval 0", {box(0, 0, 10, 10)}, 0, {}},
      {"negative interval", {box(0, 0, 10, 10)}, -1, {}},
      {"two points", {{{0, 0}, {10, 10}}}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Row> rows = hatch::lines(c.polygons, c.interval, 0);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), c.rows[r].size()) << "row " << r;
      for (std::size_t s = 0; s < rows[r].size(); ++s) {
        EXPECT_NEAR(rows[r][s].start.x, c.rows[r][s].start.x, 1e-12) << "row " << r;
        EXPECT_EQ(rows[r][s].start.y, c.rows[r][s].start.y) << "row " << r;
        EXPECT_NEAR(rows[r][s].end.x, c.rows[r][s].end.x, 1e-12) << "row " << r;
        EXPECT_EQ(rows[r][s].end.y, c.rows[r][s].end.y) << "row " << r;
      }
    }
  }
}

TEST(HatchLinesTest, FortyFiveDegreesRunsAlongTheDiagonal) {
  const std::vector<Row> rows = hatch::lines({box(0, 0, 10, 10)}, 1, 45);
  // Across the scan direction the square spans ±5√2: lines at −6.5 … 6.5.
  ASSERT_EQ(rows.size(), 14u);
  const double r = std::sqrt(0.5);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i].size(), 1u);
    const Segment s = rows[i][0];
    EXPECT_NEAR(-s.start.x * r + s.start.y * r, static_cast<double>(i) - 6.5, 1e-9);
    const double along = std::hypot(s.end.x - s.start.x, s.end.y - s.start.y);
    EXPECT_NEAR((s.end.x - s.start.x) / along, r, 1e-9);
    EXPECT_NEAR((s.end.y - s.start.y) / along, r, 1e-9);
    // Both ends lie on the square's outline.
    for (const Point p : {s.start, s.end}) {
      const bool on_side = std::abs(p.x) < 1e-9 || std::abs(p.x - 10) < 1e-9 || std::abs(p.y) < 1e-9 ||
                           std::abs(p.y - 10) < 1e-9;
      EXPECT_TRUE(on_side) << p.x << ", " << p.y;
    }
    // The rows are symmetric about the diagonal.
    const Segment mirror = rows[rows.size() - 1 - i][0];
    EXPECT_NEAR(along, std::hypot(mirror.end.x - mirror.start.x, mirror.end.y - mirror.start.y), 1e-9);
  }
}

TEST(HatchLinesTest, GridIsFixedToTheBedNotTheShape) {
  const std::vector<Row> rows = hatch::lines({box(0, 0.2, 10, 2.2)}, 1, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].start.y, 0.5);
  EXPECT_EQ(rows[1][0].start.y, 1.5);
}

TEST(HatchLinesTest, TooManyLinesGiveNoRows) {
  const Polygons square{box(0, 0, 10, 10)};
  // The lines at 0.5 … 9.5 and one beyond either end.
  EXPECT_EQ(hatch::line_count(square, 1, 0), 12u);
  EXPECT_GT(hatch::line_count(square, 1e-6, 0), hatch::max_lines);
  EXPECT_TRUE(hatch::lines(square, 1e-6, 0).empty());
  EXPECT_EQ(hatch::line_count(square, 0, 0), 0u);
  EXPECT_EQ(hatch::line_count({}, 1, 0), 0u);
}

hatch::ScanSetup setup(double overscan, bool bidirectional, double scan_offset = 0) {
  return {1000, overscan, {0, 0, 100, 100}, scan_offset, bidirectional};
}

std::vector<ScanSegment> row_at(double y, double x0 = 10, double x1 = 20, double power = 0.5) {
  return {{{x0, y}, {x1, y}, power}};
}

TEST(ScanWriterTest, OneWayAndBidirectionalRows) {
  struct Case {
    const char* name;
    bool bidirectional;
    std::vector<Move> moves;
  };
  const std::vector<Case> cases{
      {"one way: every row starts with a rapid move",
       false,
       {{8, 1, 0, 0, 0}, {10, 1, 0, 1000, 0}, {20, 1, 0.5, 1000, 0}, {22, 1, 0, 1000, 0},
        {8, 2, 0, 0, 0}, {10, 2, 0, 1000, 0}, {20, 2, 0.5, 1000, 0}, {22, 2, 0, 1000, 0},
        {8, 3, 0, 0, 0}, {10, 3, 0, 1000, 0}, {20, 3, 0.5, 1000, 0}, {22, 3, 0, 1000, 0}}},
      {"bidirectional: the second row runs back, reached at scan speed",
       true,
       {{8, 1, 0, 0, 0}, {10, 1, 0, 1000, 0}, {20, 1, 0.5, 1000, 0}, {22, 1, 0, 1000, 0},
        {22, 2, 0, 1000, 0}, {20, 2, 0, 1000, 0}, {10, 2, 0.5, 1000, 0}, {8, 2, 0, 1000, 0},
        {8, 3, 0, 1000, 0}, {10, 3, 0, 1000, 0}, {20, 3, 0.5, 1000, 0}, {22, 3, 0, 1000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hatch::ScanWriter writer(setup(2, c.bidirectional));
    for (const double y : {1.0, 2.0, 3.0}) writer.scan_line(row_at(y), {1, 0});
    EXPECT_EQ(writer.moves(), c.moves);
  }
}

TEST(ScanWriterTest, ScanOffsetShiftsTheDirectionsApart) {
  hatch::ScanWriter writer(setup(0, true, 0.2));
  writer.scan_line(row_at(1), {1, 0});
  writer.scan_line(row_at(2), {1, 0});
  const std::vector<Move>& moves = writer.moves();
  ASSERT_EQ(moves.size(), 4u);
  // Forward rows move 0.1 mm towards −x, backward rows 0.1 mm towards +x.
  EXPECT_DOUBLE_EQ(moves[0].x, 9.9);
  EXPECT_DOUBLE_EQ(moves[1].x, 19.9);
  EXPECT_DOUBLE_EQ(moves[2].x, 20.1);
  EXPECT_DOUBLE_EQ(moves[3].x, 10.1);
}

TEST(ScanWriterTest, LeadInsStayOnTheBedAndTouchingSegmentsJoin) {
  hatch::ScanWriter writer(setup(2.5, false));
  writer.scan_line(std::vector<ScanSegment>{{{1, 5}, {5, 5}, 0.5}, {{5, 5}, {9, 5}, 1}, {{12, 5}, {99, 5}, 1}},
                   {1, 0});
  EXPECT_EQ(writer.moves(), (std::vector<Move>{{0, 5, 0, 0, 0},
                                               {1, 5, 0, 1000, 0},
                                               {5, 5, 0.5, 1000, 0},
                                               {9, 5, 1, 1000, 0},
                                               {12, 5, 0, 1000, 0},
                                               {99, 5, 1, 1000, 0},
                                               {100, 5, 0, 1000, 0}}));
}

// Past the bed's edge a lead-in or lead-out is cut short along its own row:
// clamped axis by axis, it moved across the rows and left each row past the
// edge a diagonal move onto it.
TEST(ScanWriterTest, LeadInsAndOutsAreShortenedAlongTheirRow) {
  const double half = std::sqrt(0.5);
  struct Case {
    const char* name;
    ScanSegment segment;
    Point direction;
    std::vector<Move> moves;
  };
  const Case cases[] = {
      {"a row above the bed stays on its row; only the lead-out past the side edge is shortened",
       {{90, 101}, {99, 101}, 0.5},
       {1, 0},
       {{88, 101, 0, 0, 0}, {90, 101, 0, 1000, 0}, {99, 101, 0.5, 1000, 0}, {100, 101, 0, 1000, 0}}},
      {"a slanting row near the left edge starts where its own line meets the edge",
       {{1, 5}, {10, 14}, 0.5},
       {half, half},
       {{0, 4, 0, 0, 0}, {1, 5, 0, 1000, 0}, {10, 14, 0.5, 1000, 0}, {10 + 2 * half, 14 + 2 * half, 0, 1000, 0}}},
      {"a slanting row whose line misses the bed keeps its whole overscan",
       {{-50, 200}, {-44, 208}, 0.5},
       {0.6, 0.8},
       {{-51.2, 198.4, 0, 0, 0}, {-50, 200, 0, 1000, 0}, {-44, 208, 0.5, 1000, 0}, {-42.8, 209.6, 0, 1000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hatch::ScanWriter writer(setup(2, false));
    writer.scan_line(std::vector<ScanSegment>{c.segment}, c.direction);
    const std::vector<Move>& moves = writer.moves();
    ASSERT_EQ(moves.size(), c.moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
      EXPECT_NEAR(moves[i].x, c.moves[i].x, 1e-9) << i;
      EXPECT_NEAR(moves[i].y, c.moves[i].y, 1e-9) << i;
      EXPECT_EQ(moves[i].power, c.moves[i].power) << i;
      EXPECT_EQ(moves[i].speed, c.moves[i].speed) << i;
    }
  }
}

TEST(ScanWriterTest, EmptyRowsWriteNothingAndSpeedsStayFeeds) {
  hatch::ScanWriter writer({0, 0, {0, 0, 100, 100}, 0, true});
  writer.scan_line({}, {1, 0});
  EXPECT_TRUE(writer.moves().empty());
  writer.scan_line(row_at(1), {1, 0});
  writer.scan_line(row_at(2), {1, 0});
  // A speed of 0 would make the scan moves rapid ones.
  for (std::size_t i = 1; i < writer.moves().size(); ++i) EXPECT_EQ(writer.moves()[i].speed, 1) << i;
}

}  // namespace
