/*
 * Follows a picture on its way to the machine: a grid is laid over its box, each cell gets a grey
 * level, dithering turns levels into burn strengths, and those become moves. Levels run from 0 for
 * black to 1 for white, while burn strengths run the other way, 0 for no burn and 1 for full. Both
 * are stored row by row from the top, so the stages must agree on the grid's column count. The
 * later stages are mostly fed small hand-made grids, which keeps a failure in one from hiding in
 * another. The material preview is checked separately, from shape to pixels.
 */
#include "core/burn/raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/design/shapes.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

using design::DesignLayer;
using design::DesignShape;
using design::DitherMode;
using design::LayerMode;
using raster::GridGeometry;
using raster::SampleGrid;
using toolpath::Move;

// A grey picture placed at (x, y), as many mm wide as given.
DesignShape gray_picture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& greys,
                         double mm_wide, double x = 0, double y = 0) {
  return design::image_shape("Photo", "image",
                             fixture::image_spec(fixture::gray_png(width, height, greys), width, height),
                             mm_wide, x, y);
}

// The 1000 and 50 are speed and power in per cent; the toolpath test meets them again as 1000 and
// 0.5.
DesignLayer image_layer(DitherMode mode) {
  DesignLayer layer = DesignLayer::make("Image", "#000000", LayerMode::image, 1000, 50);
  layer.dither = mode;
  return layer;
}

// Takes the result by value so the grid can be moved out. A fatal assertion cannot be used in a
// function that returns a value, so a failed sampling is recorded and an empty grid handed back.
SampleGrid grid_of(raster::Sampled sampled) {
  auto* grid = std::get_if<SampleGrid>(&sampled);
  EXPECT_TRUE(grid) << "the picture was not sampled";
  return grid ? std::move(*grid) : SampleGrid{};
}

TEST(RasterGridTest, GridIsFixedToTheBedAndLimited) {
  struct Case {
    const char* name;
    geom::Rect box;
    double pitch;
    std::uint64_t cells;
    GridGeometry grid;  // all 0 when too large
  };
  // Edges snap outwards to multiples of the pitch, counted from the bed's origin: 0.03 to 10.03 at
  // 0.1 becomes 0 to 10.1, so 101 columns. The cell count is reported even when the grid is
  // refused, and 4.8 billion does not fit 32 bits. An interval of zero or less has no finite count
  // and reports the largest value.
  const std::vector<Case> cases{
      {"10 × 5 mm at x = 0.03", {0.03, 0, 10, 5}, 0.1, 5050, {0, 5, 0.1, 101, 50}},
      {"8000 × 6000 mm at 0.1 mm", {0, 0, 8000, 6000}, 0.1, 4'800'000'000, {}},
      {"8000 × 6000 mm at 1 mm", {0, 0, 8000, 6000}, 1, 48'000'000, {}},
      {"6000 × 6000 mm at 1 mm is accepted", {0, 0, 6000, 6000}, 1, 36'000'000, {0, 6000, 1, 6000, 6000}},
      {"a box of no size has one cell", {2.5, 2.5, 0, 0}, 1, 1, {2, 3, 1, 1, 1}},
      {"interval 0", {0, 0, 10, 10}, 0, UINT64_MAX, {}},
      {"negative interval", {0, 0, 10, 10}, -1, UINT64_MAX, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const raster::GridSize size = raster::grid_over(c.box, c.pitch);
    EXPECT_EQ(size.cells, c.cells);
    if (c.grid.columns == 0) {
      EXPECT_EQ(size.grid.columns, 0u);
      continue;
    }
    EXPECT_DOUBLE_EQ(size.grid.left, c.grid.left);
    EXPECT_DOUBLE_EQ(size.grid.top, c.grid.top);
    EXPECT_EQ(size.grid.columns, c.grid.columns);
    EXPECT_EQ(size.grid.rows, c.grid.rows);
  }
}

TEST(RasterSampleTest, FailuresNameWhatWentWrong) {
  // 4 × 3 pixels 8000 mm wide: 6000 mm tall.
  const DesignShape huge = gray_picture(4, 3, std::vector<std::uint8_t>(12, 0), 8000);
  EXPECT_EQ(std::get<raster::TooLarge>(raster::sample(huge, false, 1)).cells, 48'000'000u);

  // The copy keeps its 8000 mm width, which alone would be too large at this interval. The
  // expected Unreadable therefore also fixes which failure wins when both apply.
  DesignShape damaged = huge;
  std::get<design::ImageContent>(damaged.content).image.data = design::PictureBytes({1, 2, 3});
  EXPECT_TRUE(std::holds_alternative<raster::Unreadable>(raster::sample(damaged, false, 1)));
  const DesignShape drawing = *design::vector_shape("Line", "image", {{{{0, 0}, {10, 0}}, false, {}}});
  EXPECT_TRUE(std::holds_alternative<raster::Unreadable>(raster::sample(drawing, false, 1)));
}

TEST(RasterSampleTest, LevelsAreTheGreyOverWhite) {
  // Each pixel is red, green, blue, alpha. The third is red with alpha 0, so its colour must not
  // reach the level; the last is opaque red, which shows its weight of 0.299 in the grey formula.
  const std::vector<std::uint8_t> rgba{0,   0,   0,   255, 0,   0,   0,   128, 255, 0, 0, 0,
                                       255, 255, 255, 255, 128, 128, 128, 255, 255, 0, 0, 255};
  // 3 × 2 mm at interval 1: every cell centre is a pixel centre.
  const DesignShape shape =
      design::image_shape("Photo", "image", fixture::image_spec(fixture::png_file(3, 2, rgba), 3, 2), 3, 0, 0);
  const SampleGrid grid = grid_of(raster::sample(shape, false, 1));
  ASSERT_EQ(grid.levels.size(), 6u);
  // Half-transparent black over white is about half grey; transparent red is white.
  const std::vector<float> levels{0, 1 - 128.0f / 255, 1, 1, 128.0f / 255, 0.299f};
  for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(grid.levels[i], levels[i], 1e-6) << i;

  // Inversion comes after the blend over white, so the fully transparent pixel turns from 1 to 0,
  // the darkest level.
  const SampleGrid inverted = grid_of(raster::sample(shape, true, 1));
  for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(inverted.levels[i], 1 - levels[i], 1e-6) << i;
}

TEST(RasterSampleTest, ToneAdjustsTheLevel) {
  struct Case {
    const char* name;
    // In order: brightness, contrast, gamma. Brightness is added, so 0.251 + 0.2 = 0.451. Contrast
    // scales the distance from 0.5, so a factor of 2 gives 0.5 - 2 × 0.249 = 0.002, and results
    // below 0 are held at 0. Gamma is applied as the power 1 / gamma, so 2 takes the square root,
    // 0.501.
    design::ToneAdjust tone;
    float level;
  };
  // The picture's grey is 64 / 255 = 0.25098.
  const std::vector<Case> cases{
      {"neutral", {0, 0, 1}, 64.0f / 255},
      {"contrast 0.5 doubles the distance from mid-grey", {0, 0.5, 1}, 0.0019608f},
      {"contrast -0.5 halves it", {0, -0.5, 1}, 0.3754902f},
      {"contrast 1 is a factor of 100", {0, 1, 1}, 0},
      {"brightness", {0.2, 0, 1}, 0.4509804f},
      {"gamma 2 lifts the shadows", {0, 0, 2}, 0.5009794f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignShape shape = gray_picture(1, 1, {64}, 1);
    std::get<design::ImageContent>(shape.content).image.tone = c.tone;
    // at() throws on the empty grid that a failed sampling leaves, where plain indexing would read
    // past the end.
    EXPECT_NEAR(grid_of(raster::sample(shape, false, 1)).levels.at(0), c.level, 1e-6);
  }
}

TEST(RasterSampleTest, TurnedPicturesLeaveTheirBoxCornersOutside) {
  DesignShape shape = gray_picture(1, 1, {255}, 10, 0, 0);
  shape.placement.rotation = 45;
  const SampleGrid grid = grid_of(raster::sample(shape, false, 1));
  // A 10 mm square turned by 45° has a box 14.14 mm wide. Its first and last cells lie in the
  // box's corners, which the square does not reach.
  ASSERT_GE(grid.grid.columns, 14u);
  EXPECT_EQ(grid.levels.front(), raster::outside);
  EXPECT_EQ(grid.levels.back(), raster::outside);
  const std::size_t middle = grid.grid.rows / 2 * grid.grid.columns + grid.grid.columns / 2;
  EXPECT_FLOAT_EQ(grid.levels[middle], 1);
  // Outside cells never burn.
  const std::vector<float> burn = raster::dither(grid, DitherMode::threshold);
  // The picture is pure white and has nothing to burn, so a nonzero value here could come only
  // from an outside cell taken as dark.
  EXPECT_TRUE(std::all_of(burn.begin(), burn.end(), [](float level) { return level == 0; }));
}

// A 4 × 4 picture of mid greys, 4 mm wide at interval 1: one cell a pixel.
// Expected grids worked out by hand in 32-bit floats.
TEST(RasterDitherTest, SevenModesOnAFourByFourPicture) {
  const DesignShape shape =
      gray_picture(4, 4, {170, 128, 170, 110, 110, 90, 40, 40, 110, 200, 140, 110, 110, 110, 200, 200}, 4);
  const SampleGrid grid = grid_of(raster::sample(shape, false, 1));
  ASSERT_EQ(grid.levels.size(), 16u);
  // 170 / 255 comes out a hair above 2/3 through the grey formula.
  const std::vector<float> levels{0.6666668f, 0.5019608f, 0.6666668f, 0.4313725f, 0.4313725f, 0.3529412f,
                                  0.1568627f, 0.1568627f, 0.4313725f, 0.7843137f, 0.5490196f, 0.4313725f,
                                  0.4313725f, 0.4313725f, 0.7843137f, 0.7843137f};
  for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(grid.levels[i], levels[i], 1e-6) << i;

  struct Case {
    DitherMode mode;
    std::vector<float> burn;
  };
  const float g = 1.0f / 255;
  // Threshold burns a darkness of 0.5 or more, so the second cell, 0.498, stays empty.
  // Floyd–Steinberg burns it: the first cell's 0.333 goes unburned and passes on 7/16, or 0.146,
  // making 0.644. Ordered compares with a limit that depends on the cell's place, so 0.333 burns
  // in the first column while 0.569 in the last does not. Grayscale keeps the darkness in 255ths:
  // grey 40 gives 215.
  const std::vector<Case> cases{
      {DitherMode::threshold, {0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0}},
      {DitherMode::ordered, {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0}},
      {DitherMode::grayscale,
       {85 * g, 127 * g, 85 * g, 145 * g, 145 * g, 165 * g, 215 * g, 215 * g, 145 * g, 55 * g, 115 * g, 145 * g,
        145 * g, 145 * g, 55 * g, 55 * g}},
      // Odd rows run right to left; each kernel leaves its own pattern.
      {DitherMode::floydSteinberg, {0, 1, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0}},
      {DitherMode::atkinson, {0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0}},
      {DitherMode::jarvis, {0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0}},
      {DitherMode::stucki, {0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(raster::display_name(c.mode));
    const std::vector<float> burn = raster::dither(grid, c.mode);
    ASSERT_EQ(burn.size(), c.burn.size());
    for (std::size_t i = 0; i < burn.size(); ++i) EXPECT_FLOAT_EQ(burn[i], c.burn[i]) << i;
  }
}

TEST(RasterDitherTest, EdgesOfTheRules) {
  const auto one_row = [](std::vector<float> levels) {
    SampleGrid grid;
    // The size must be read before the next line moves the levels away.
    grid.grid = {0, 1, 1, levels.size(), 1};
    grid.levels = std::move(levels);
    return grid;
  };
  // Darkness exactly 0.5 burns.
  EXPECT_EQ(raster::dither(one_row({0.5f}), DitherMode::threshold), (std::vector<float>{1}));
  // Darkness 0.3 sends +0.13 ahead; through an outside cell none of it arrives,
  // so the third cell (darkness 0.48) stays unburned.
  EXPECT_EQ(raster::dither(one_row({0.7f, raster::outside, 0.52f}), DitherMode::floydSteinberg),
            (std::vector<float>{0, 0, 0}));
  // Without the gap the error arrives: 0.48 + 0.13 = 0.61, which burns.
  EXPECT_EQ(raster::dither(one_row({0.7f, 0.52f}), DitherMode::floydSteinberg), (std::vector<float>{0, 1}));

  // Floyd–Steinberg on a uniform 50 % grey burns about every other cell.
  SampleGrid grey;
  grey.grid = {0, 20, 1, 20, 20};
  grey.levels.assign(400, 0.5f);
  const std::vector<float> burn = raster::dither(grey, DitherMode::floydSteinberg);
  const auto burned = std::count(burn.begin(), burn.end(), 1.0f);
  EXPECT_GE(burned, 190);
  EXPECT_LE(burned, 210);
}

TEST(RasterToolpathTest, RunsOfEqualPowerBecomeSegments) {
  DesignLayer layer = image_layer(DitherMode::threshold);
  layer.overscan = 1;
  layer.bidirectional = false;
  const GridGeometry grid{10, 5, 1, 5, 1};
  // A move's power applies on the way to its point. The head travels to x = 9, one overscan before
  // the first cell, gets up to speed with the power off until 10, then burns cells 10 to 12 and 14
  // to 15. The row's y is its centre, 5 - 0.5.
  const raster::Engraving engraving = raster::toolpath(grid, {1, 1, 0, 0, 1}, layer, {0, 0, 100, 100}, 0.4);
  EXPECT_EQ(engraving.rows, 1u);
  // The white cells between burning ones are run at power 0; the offset
  // applies to bidirectional layers only.
  EXPECT_EQ(engraving.moves, (std::vector<Move>{{9, 4.5, 0, 0, 0},
                                                {10, 4.5, 0, 1000, 0},
                                                {12, 4.5, 0.5, 1000, 0},
                                                {14, 4.5, 0, 1000, 0},
                                                {15, 4.5, 0.5, 1000, 0},
                                                {16, 4.5, 0, 1000, 0}}));

  // Rows without a burning cell are not scanned.
  const raster::Engraving white = raster::toolpath({0, 2, 1, 2, 2}, {0, 0, 0, 0}, layer, {0, 0, 100, 100}, 0);
  EXPECT_EQ(white.rows, 0u);
  EXPECT_TRUE(white.moves.empty());
}

TEST(RasterToolpathTest, GrayscaleSpreadsFromTheMinimumPower) {
  DesignLayer layer = image_layer(DitherMode::grayscale);
  layer.power = 80;
  layer.min_power = 20;
  // With no run-in or run-out, move 0 is the travel and move i + 1 ends cell i.
  layer.overscan = 0;
  const GridGeometry grid{0, 1, 1, 3, 1};
  const std::vector<float> burn{1.0f / 255, 0, 1};
  const raster::Engraving engraving = raster::toolpath(grid, burn, layer, {0, 0, 100, 100}, 0);
  ASSERT_EQ(engraving.moves.size(), 4u);
  // Power is 0.2 + (0.8 - 0.2) × burn, so the faintest burning cell starts just above the minimum.
  // A cell of 0 is left out of this rule and stays at power 0, not at 20 %.
  EXPECT_NEAR(engraving.moves[1].power, 0.2 + 0.6 / 255, 1e-9);  // about 20.2 %
  EXPECT_EQ(engraving.moves[2].power, 0);
  EXPECT_NEAR(engraving.moves[3].power, 0.8, 1e-9);

  // A minimum above the power burns every burning cell at the power.
  layer.min_power = 90;
  const raster::Engraving capped = raster::toolpath(grid, burn, layer, {0, 0, 100, 100}, 0);
  ASSERT_EQ(capped.moves.size(), 4u);
  EXPECT_NEAR(capped.moves[1].power, 0.8, 1e-9);
  EXPECT_NEAR(capped.moves[3].power, 0.8, 1e-9);
}

TEST(RasterPreviewTest, MaterialColoursAtTheAskedSize) {
  // Black left half, white right half; 10 × 5 mm.
  const DesignShape shape = gray_picture(2, 1, {0, 255}, 10);
  const DesignLayer layer = image_layer(DitherMode::threshold);
  const std::optional<raster::PreviewPicture> preview = raster::burn_preview(shape, layer, 20);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 20u);
  EXPECT_EQ(preview->height, 10u);
  ASSERT_EQ(preview->rgba.size(), 20u * 10 * 4);
  const auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = preview->rgba.data() + (y * preview->width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{46, 23, 8, 255}));
  EXPECT_EQ(pixel(19, 9), (std::vector<int>{233, 207, 166, 255}));

  // Never finer than the layer's interval.
  EXPECT_EQ(raster::burn_preview(shape, layer, 1000)->width, 100u);

  DesignShape turned = shape;
  turned.placement.rotation = 30;
  const std::optional<raster::PreviewPicture> corners = raster::burn_preview(turned, layer, 40);
  ASSERT_TRUE(corners);
  // Byte 3 is the alpha of the top left pixel, a box corner the turned picture does not cover. It
  // is transparent, unlike unburned material.
  EXPECT_EQ(corners->rgba[3], 0);
}

TEST(RasterPreviewTest, NoPreviewWithoutASizeOrAPicture) {
  const DesignShape shape = gray_picture(2, 1, {0, 255}, 10);
  const DesignLayer layer = image_layer(DitherMode::jarvis);
  EXPECT_FALSE(raster::burn_preview(shape, layer, 0));
  EXPECT_FALSE(raster::burn_preview(shape, layer, -4));
  DesignShape damaged = shape;
  std::get<design::ImageContent>(damaged.content).image.data = design::PictureBytes({1, 2, 3});
  EXPECT_FALSE(raster::burn_preview(damaged, layer, 20));
}

}  // namespace
