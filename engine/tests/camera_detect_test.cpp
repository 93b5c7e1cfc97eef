/*
 * Checks the dot detectors on synthetic gray pictures, from single steps up to the whole chain.
 * Small helpers build a uniform picture, darken boxes in it and unwrap the result of the
 * before-and-after comparison, which runs here at a threshold of 28. The sliding maximum is held
 * against a brute-force count, and painted shapes then probe which changes become blobs and how
 * centre and spread are measured. The last test renders a card through a known camera, feeds the
 * dots of both detectors to the calibration and compares the fitted model with the known one.
 */
#include "core/picture/camera/detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "testsupport/camera_testing.hpp"

namespace {

camera::GrayImage flat(std::uint64_t width, std::uint64_t height, std::uint8_t value) {
  return {std::vector<std::uint8_t>(width * height, value), width, height};
}

// The box isn't clipped, so it must lie inside the picture: pixels are stored row by row, and one
// too far right would run on into the next row.
void paint(camera::GrayImage& image, std::uint64_t x0, std::uint64_t y0, std::uint64_t w,
           std::uint64_t h, std::uint8_t value) {
  for (std::uint64_t y = y0; y < y0 + h; ++y) {
    for (std::uint64_t x = x0; x < x0 + w; ++x) image.pixels[y * image.width + x] = value;
  }
}

// EXPECT only records a wrong alternative; std::get then throws on it, so a comparison that
// returns an error can't pass as an empty list.
std::vector<camera::Blob> before_after(const camera::GrayImage& before, const camera::GrayImage& after) {
  auto result = camera::dots(before, after, 28);
  EXPECT_TRUE(std::holds_alternative<std::vector<camera::Blob>>(result));
  return std::get<std::vector<camera::Blob>>(result);
}

TEST(SlidingMax, EqualsBruteForceOnRandomLines) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto& [width, height] : {std::pair{37, 5}, std::pair{1, 9}, std::pair{8, 1}, std::pair{150, 70}}) {
    std::vector<std::uint8_t> pixels(width * height);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(byte(random));
    // Radius 0 must give the input back. Radius 40 exceeds the 37-pixel row, so every window there
    // covers the whole row, while on 150 x 70 windows are cut at one end or not at all.
    for (const std::uint64_t radius : {0u, 1u, 3u, 40u}) {
      for (const auto along : {camera::Along::rows, camera::Along::columns}) {
        const auto got = camera::sliding_max(pixels, width, height, radius, along);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            int best = 0;
            for (int k = -static_cast<int>(radius); k <= static_cast<int>(radius); ++k) {
              const int xx = along == camera::Along::rows ? x + k : x;
              const int yy = along == camera::Along::rows ? y : y + k;
              if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
              best = std::max(best, int{pixels[yy * width + xx]});
            }
            ASSERT_EQ(got[y * width + x], best) << width << "x" << height << " r" << radius;
          }
        }
      }
    }
  }
}

TEST(Dots, DifferentSizesFail) {
  // Both pictures hold 307200 pixels, so comparing pixel counts alone wouldn't tell them apart.
  const auto result = camera::dots(flat(640, 480, 100), flat(480, 640, 100), 28);
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(result));
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(result).kind,
            camera::CameraCalibrationError::Kind::different_sizes);
}

struct MarkedCase {
  // Also becomes the end of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::array<std::uint64_t, 4>> boxes;  // x, y, width, height darkened by 120
  std::size_t found;
};

class DotsMarked : public testing::TestWithParam<MarkedCase> {};

// The 3 × 3 average spreads each change; crafted regions are judged on the
// strength plane, so the boxes are sized to what passes it.
TEST_P(DotsMarked, AcceptsCompactRegionsOnly) {
  const auto before = flat(200, 100, 200);
  auto after = before;
  // Painting sets 20 rather than subtracting, so the ring's overlapping corners are no darker than
  // its sides. The drop is 180 everywhere, hence 180 / 9 = 20 for a lone pixel.
  for (const auto& b : GetParam().boxes) paint(after, b[0], b[1], b[2], b[3], 20);
  EXPECT_EQ(before_after(before, after).size(), GetParam().found) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DotsMarked,
    testing::Values(MarkedCase{"identical", {}, 0},
                    // A single dark pixel's 3 × 3 average is 20: below T = 28.
                    MarkedCase{"single_pixel", {{10, 10, 1, 1}}, 0},
                    MarkedCase{"square", {{50, 50, 6, 6}}, 1},
                    MarkedCase{"bar", {{50, 20, 4, 40}}, 0},
                    MarkedCase{"ring", {{100, 20, 30, 3}, {100, 47, 30, 3}, {100, 20, 3, 30}, {127, 20, 3, 30}}, 0},
                    MarkedCase{"too_big", {{0, 0, 80, 80}}, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Dots, UniformDarkeningCancels) {
  const auto before = flat(128, 64, 150);
  const auto after = flat(128, 64, 140);
  EXPECT_TRUE(before_after(before, after).empty());
}

TEST(Dots, WeightedCentreIsPixelCentre) {
  const auto before = flat(64, 64, 200);
  auto after = before;
  // Columns 20 to 24 have their middle at index 22, and a pixel's centre lies half a pixel
  // further: 22.5. Rows 30 to 34 give 32.5 likewise.
  paint(after, 20, 30, 5, 5, 0);
  const auto blobs = before_after(before, after);
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_DOUBLE_EQ(blobs[0].x, 22.5);
  EXPECT_DOUBLE_EQ(blobs[0].y, 32.5);
}

TEST(DotsOnCard, DarkDotOnWhiteCardButNotOnDarkTable) {
  auto card = flat(640, 480, 220);
  paint(card, 100, 100, 6, 6, 30);
  const auto found = camera::dots_on_card(card);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].x, 103, 1e-9);
  EXPECT_NEAR(found[0].y, 103, 1e-9);

  // Going from 58 to 0 is the deepest drop so dark a surround allows, and it must still yield
  // nothing.
  auto table = flat(640, 480, 58);
  paint(table, 100, 100, 6, 6, 0);
  EXPECT_TRUE(camera::dots_on_card(table).empty());
}

// A dot's spread is the second moments of its pixels about their mean:
// a round dot spreads alike along both axes and not at a slant; with a
// third of it cut off by a straight edge it still spreads as far along
// that edge (within the pixel the smoothing adds), and less across it.
// Both detectors measure it alike.
TEST(DotsOnCard, SpreadKeepsADotsWidthWhenAnEdgeCutsIt) {
  const std::uint64_t side = 320;
  const auto spreads = [&](double cut_below) {
    auto card = flat(side, side, 220);
    for (std::uint64_t y = 0; y < side; ++y) {
      for (std::uint64_t x = 0; x < side; ++x) {
        // The disc's centre falls between pixels 159 and 160, so offsets are half-integers and the
        // whole disc is symmetric.
        const double dx = static_cast<double>(x) + 0.5 - side / 2.0, dy = static_cast<double>(y) + 0.5 - side / 2.0;
        if (std::hypot(dx, dy) <= 8 && dy < cut_below) card.pixels[y * side + x] = 30;
      }
    }
    std::vector<std::array<double, 3>> list;
    for (const auto& found : {camera::dots_on_card(card), before_after(flat(side, side, 220), card)}) {
      EXPECT_EQ(found.size(), 1u);
      // ASSERT can't be used in a lambda that returns a value. A missed dot leaves the list short
      // instead, and the size checks below stop the test before anything is indexed.
      if (!found.empty()) list.push_back(found[0].spread);
    }
    return list;
  };
  // With radius 8, a limit of 9 cuts nothing; 0.27 * 8 = 2.16 keeps the rows up to an offset of
  // 1.5.
  const auto whole = spreads(9), cut = spreads(0.27 * 8);
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_EQ(cut.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "on the card" : "before and after");
    const auto [xx, xy, yy] = whole[k];
    EXPECT_NEAR(yy / xx, 1, 0.03);
    EXPECT_NEAR(xy / xx, 0, 0.03);
    // The cut runs along x, so xx should hold while yy shrinks; both are taken relative to the
    // whole dot's xx.
    EXPECT_NEAR(cut[k][0] / xx, 1, 0.1);
    EXPECT_NEAR(cut[k][1] / xx, 0, 0.03);
    EXPECT_LT(cut[k][2] / xx, 0.8);
    EXPECT_GT(cut[k][2] / xx, 0.4);
  }
}

TEST(DotsOnCard, EdgeBlobIsJudgedOnItsSurroundInside) {
  auto card = flat(640, 480, 220);
  // The dot touches the left border, so part of its surround lies outside the picture; it must be
  // found all the same.
  paint(card, 0, 200, 6, 6, 30);
  EXPECT_EQ(camera::dots_on_card(card).size(), 1u);
}

TEST(SyntheticCamera, BothDetectorsFindTheCardAndTheFitRecoversTheModel) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  for (const int turns : {0, 1, 2}) {
    const auto truth = camera_testing::true_model(turns);
    const auto before = camera_testing::render(truth, camera_testing::card_shade(grid, false), 1 + turns);
    const auto after = camera_testing::render(truth, camera_testing::card_shade(grid, true), 7 + turns);
    const auto on_card = camera::dots_on_card(after);
    const auto changed = before_after(before, after);
    for (const auto* found : {&on_card, &changed}) {
      EXPECT_GE(found->size(), 187u) << turns;  // 95 % of 196
      const auto result = camera::calibrate(grid, *found, after.width, after.height, std::nullopt,
                                            [] { return 0.0; });
      ASSERT_TRUE(std::holds_alternative<camera::CameraModel>(result))
          << turns << ": " << camera::sentence(std::get<camera::CameraCalibrationError>(result));
      const auto& model = std::get<camera::CameraModel>(result);
      EXPECT_LT(model.rms_mm, 0.2) << turns;
      EXPECT_LT(*model.worst_mm, 0.5) << turns;
      // A small error in millimetres only shows agreement with the dots, which a line-up turned on
      // this square card could reach too; comparing with the true model rules that out.
      EXPECT_LT(camera_testing::worst_px(grid, truth, model), 0.5) << turns;
    }
  }
}

}  // namespace
