/*
 * Pins down the layout of the camera calibration grid: how many columns and rows a bed gets, where
 * its points and two check marks fall, and what the dot card and check-mark designs contain. Each
 * test builds its own grid with make and then asks it for counts, points or a design, so no state
 * passes between tests. The expected positions follow from a 15 mm margin, with the rest of the
 * bed divided into equal gaps.
 */
#include "core/picture/camera/grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/design/shapes.hpp"

namespace {

struct CountCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores: 71.9 is written 71_9.
  const char* name;
  double width;
  double height;
  std::uint64_t columns;
  std::uint64_t rows;
  geom::Point first_check;
  geom::Point second_check;
};

class GridCounts : public testing::TestWithParam<CountCase> {};

TEST_P(GridCounts, CountsAndCheckMarks) {
  const auto& c = GetParam();
  const auto grid = camera::CalibrationGrid::make(c.width, c.height);
  EXPECT_EQ(grid.columns, c.columns);
  EXPECT_EQ(grid.rows, c.rows);
  const auto checks = grid.check_points();
  ASSERT_EQ(checks.size(), 2u);
  // The table gives three decimals, hence the loose tolerance. For 400 mm, 14 columns leave 13
  // gaps of 370 / 13 = 28.462, and 1.5 gaps in from the margin is 15 + 42.692 = 57.692.
  EXPECT_NEAR(checks[0].x, c.first_check.x, 1e-3);
  EXPECT_NEAR(checks[0].y, c.first_check.y, 1e-3);
  EXPECT_NEAR(checks[1].x, c.second_check.x, 1e-3);
  EXPECT_NEAR(checks[1].y, c.second_check.y, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Beds, GridCounts,
    testing::Values(
        CountCase{"square_400", 400, 400, 14, 14, {57.692, 57.692}, {342.308, 342.308}},
        CountCase{"bed_300x200", 300, 200, 11, 7, {55.5, 57.5}, {244.5, 142.5}},
        // 2.5 rounds away from zero; both marks share x at 1.5 spacings.
        CountCase{"width_100", 100, 100, 4, 4, {50, 50}, {50, 50}},
        // Three columns: both marks on the middle column.
        CountCase{"width_72", 72, 72, 3, 3, {36, 36}, {36, 36}},
        CountCase{"width_71_9", 71.9, 71.9, 3, 3, {35.95, 35.95}, {35.95, 35.95}},
        CountCase{"negative", -50, -50, 3, 3, {-25, -25}, {-25, -25}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CalibrationGrid, NotANumberCountsAsTheFloor) {
  const auto grid = camera::CalibrationGrid::make(std::nan(""), 1e300);
  EXPECT_EQ(grid.columns, 3u);
  // The row count saturates at 2^63. The sum is done unsigned because a signed 64-bit one would
  // overflow. Only the counts are read, as a list of that many points couldn't be built.
  EXPECT_EQ(grid.rows, std::uint64_t{9223372036854775807} + 1);
}

TEST(CalibrationGrid, PointsRunRowByRowFromTheBottom) {
  const auto grid = camera::CalibrationGrid::make(300, 200);
  const auto points = grid.points();
  ASSERT_EQ(points.size(), 77u);
  EXPECT_EQ(points[0], (geom::Point{15, 15}));
  EXPECT_NEAR(points[1].x, 42, 1e-9);
  // With 11 columns, index 11 starts the second row; 7 rows leave 6 gaps in 200 - 30 = 170 mm.
  EXPECT_NEAR(points[11].y, 15 + 170.0 / 6, 1e-9);
  EXPECT_NEAR(points[76].x, 285, 1e-9);
  EXPECT_NEAR(points[76].y, 185, 1e-9);
}

TEST(CalibrationGrid, DotCardHasOneBigAndOneMediumDotOnOneFillLayer) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto card = grid.design(40, 3000, 1000);
  ASSERT_EQ(card.layers.size(), 1u);
  const auto& layer = card.layers[0];
  EXPECT_EQ(layer.name, "Calibration dots");
  EXPECT_EQ(layer.color_hex, "#E5383B");
  EXPECT_EQ(layer.mode, design::LayerMode::fill);
  EXPECT_EQ(layer.power, 40);
  EXPECT_EQ(layer.speed, 3000);
  EXPECT_EQ(layer.interval, 0.1);
  EXPECT_EQ(layer.overscan, 1.0);
  EXPECT_EQ(layer.passes, 1);
  EXPECT_EQ(card.bed_width, 400);
  EXPECT_EQ(card.bed_height, 400);
  EXPECT_EQ(card.full_power_s, 1000);
  ASSERT_EQ(card.shapes.size(), 196u);
  std::map<long, int> by_diameter;  // hundredths of a millimetre
  for (const auto& shape : card.shapes) {
    EXPECT_EQ(shape.layer_id, layer.id);
    // Rounding to whole hundredths makes an exact map key out of a computed width.
    by_diameter[std::lround(shape.local_size.width * 100)]++;
  }
  EXPECT_EQ(by_diameter[600], 1);
  EXPECT_EQ(by_diameter[450], 1);
  EXPECT_EQ(by_diameter[250], 194);
  EXPECT_EQ(card.shapes[0].name, "Dot 1");
  EXPECT_NEAR(card.shapes[0].local_size.width, 6.0, 1e-9);
  // Index 13 ends the bottom row of 14, so the big and medium dots sit at that row's two ends.
  EXPECT_NEAR(card.shapes[13].local_size.width, 4.5, 1e-9);
  EXPECT_EQ(card.shapes[195].name, "Dot 196");
}

TEST(CalibrationGrid, EachDotIsA36VertexCircleFromAngleZero) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto marks = grid.check_design(30, 2000, 255);
  ASSERT_EQ(marks.layers.size(), 1u);
  EXPECT_EQ(marks.layers[0].name, "Check marks");
  ASSERT_EQ(marks.shapes.size(), 2u);
  EXPECT_EQ(marks.shapes[0].name, "Dot 1");
  EXPECT_EQ(marks.shapes[1].name, "Dot 2");
  const auto lines = design::bed_polylines(marks.shapes[0]);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].points.size(), 36u);
  EXPECT_TRUE(lines[0].closed);
  EXPECT_FALSE(lines[0].color);
  const auto check = grid.check_points()[0];
  // 2.25 is the radius of a 4.5 mm dot. The 36 vertices are 10° apart, so vertex 9 lies at 90°,
  // directly above the centre.
  EXPECT_NEAR(lines[0].points[0].x, check.x + 2.25, 1e-9);
  EXPECT_NEAR(lines[0].points[0].y, check.y, 1e-9);
  EXPECT_NEAR(lines[0].points[9].x, check.x, 1e-9);
  EXPECT_NEAR(lines[0].points[9].y, check.y + 2.25, 1e-9);
}

}  // namespace
