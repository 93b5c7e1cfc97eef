#include "core/camera/fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "camera_testing.hpp"

namespace {

using Kind = camera::CameraCalibrationError::Kind;

double fixed_clock() { return 788918400.25; }

camera::CalibrationResult fit(const camera::CalibrationGrid& grid,
                              const std::vector<camera::Blob>& dots) {
  return camera::calibrate(grid, dots, camera_testing::picture_width,
                           camera_testing::picture_height, 7, fixed_clock);
}

void expect_failure(const camera::CalibrationResult& result, Kind kind, double value) {
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(result));
  const auto& error = std::get<camera::CameraCalibrationError>(result);
  EXPECT_EQ(error.kind, kind);
  EXPECT_NEAR(error.value, value, 1e-9);
}

class CalibrateTurned : public testing::TestWithParam<int> {};

TEST_P(CalibrateTurned, RecoversTheModelFromExactDots) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto truth = camera_testing::true_model(GetParam());
  const auto result = fit(grid, camera_testing::seen_dots(grid, truth));
  ASSERT_TRUE(std::holds_alternative<camera::CameraModel>(result))
      << camera::sentence(std::get<camera::CameraCalibrationError>(result));
  const auto& model = std::get<camera::CameraModel>(result);
  EXPECT_EQ(model.dots, 196u);
  EXPECT_EQ(model.focus, 7);
  EXPECT_EQ(model.calibrated_at, 788918400.25);
  EXPECT_EQ(model.homography.size(), 9u);
  EXPECT_EQ(model.homography[8], 1);
  EXPECT_LT(model.rms_mm, 0.2);
  ASSERT_TRUE(model.worst_mm);
  EXPECT_LT(*model.worst_mm, 0.5);
  EXPECT_FALSE(model.camera_height);
  for (const auto& p : grid.points()) {
    const auto want = truth.project(p.x, p.y);
    const auto got = model.project(p.x, p.y);
    ASSERT_TRUE(want && got);
    EXPECT_LT(std::hypot(want->x - got->x, want->y - got->y), 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Turns, CalibrateTurned, testing::Values(0, 1, 2));

TEST(Calibrate, TooFewDotsCountsWhatWasSeenThenWhatWasKept) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  expect_failure(fit(grid, {}), Kind::too_few_dots, 0);
  auto dots = camera_testing::seen_dots(grid, camera_testing::true_model(0));
  dots.resize(97);
  expect_failure(fit(grid, dots), Kind::too_few_dots, 97);

  // 3 × 3: at least 8 seen; five big ones set the reference, the tiny ones drop.
  const auto small = camera::CalibrationGrid::make(72, 72);
  std::vector<camera::Blob> few;
  for (int i = 0; i < 5; ++i) few.push_back({100.0 + 40 * i, 100, 30});
  for (int i = 0; i < 5; ++i) few.push_back({100.0 + 40 * i, 300, 5});
  expect_failure(fit(small, few), Kind::too_few_dots, 5);
}

TEST(Calibrate, NoCornerDotsWhenAllDotsLookAlike) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  auto dots = camera_testing::seen_dots(grid, camera_testing::true_model(0));
  for (auto& dot : dots) dot.size = 28;
  expect_failure(fit(grid, dots), Kind::no_corner_dots, 0);
  // A lone big dot: it can't pair with itself.
  dots[0].size = 200;
  expect_failure(fit(grid, dots), Kind::no_corner_dots, 0);
}

TEST(Calibrate, ThinnedCardMatchesTooFewDots) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto all = camera_testing::seen_dots(grid, camera_testing::true_model(0));
  std::vector<camera::Blob> dots;
  // Keep the first row; drop 56 of the rest, spread over the card: 140 dots.
  std::size_t dropped = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k >= 14 && k % 3 == 0 && dropped < 56) {
      ++dropped;
      continue;
    }
    dots.push_back(all[k]);
  }
  ASSERT_EQ(dots.size(), 140u);
  expect_failure(fit(grid, dots), Kind::too_few_dots, 140);
}

TEST(Calibrate, CroppedCornerIsUncovered) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto all = camera_testing::seen_dots(grid, camera_testing::true_model(0));
  std::vector<camera::Blob> dots;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k % 14 < 12 || k / 14 < 12) dots.push_back(all[k]);
  }
  expect_failure(fit(grid, dots), Kind::corner_uncovered, 192);
}

TEST(Calibrate, ShakenDotsFitPoorlyAndOneMovedDotIsOff) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto truth = camera_testing::true_model(0);
  auto shaken = camera_testing::seen_dots(grid, truth);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> turn(0, 2 * std::numbers::pi);
  for (std::size_t k = 1; k < shaken.size(); ++k) {
    if (k == 13) continue;
    const double a = turn(random);
    shaken[k].x += 2.3 * 2.5 * std::cos(a);
    shaken[k].y += 2.3 * 2.5 * std::sin(a);
  }
  const auto poor = fit(grid, shaken);
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(poor));
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(poor).kind, Kind::poor_fit);
  EXPECT_GT(std::get<camera::CameraCalibrationError>(poor).value, 1.5);

  auto moved = camera_testing::seen_dots(grid, truth);
  moved[100].x += 2.3 * 5;
  const auto off = fit(grid, moved);
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(off));
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(off).kind, Kind::dot_off);
  EXPECT_GT(std::get<camera::CameraCalibrationError>(off).value, 3.5);
}

TEST(Calibrate, NonFiniteErrorsFailTheirChecks) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto truth = camera_testing::true_model(0);
  std::vector<camera::MatchPair> pairs;
  for (const auto& p : grid.points()) pairs.push_back({p, *truth.project(p.x, p.y)});
  auto model = truth;
  model.dots = pairs.size();
  model.rms_mm = std::numeric_limits<double>::quiet_NaN();
  const auto nan_rms = camera::judge(grid, model, pairs);
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(nan_rms));
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(nan_rms).kind, Kind::poor_fit);

  model.rms_mm = 0;
  pairs[5].seen.x = std::numeric_limits<double>::quiet_NaN();
  const auto nan_worst = camera::judge(grid, model, pairs);
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(nan_worst));
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(nan_worst).kind, Kind::dot_off);

  // Exactly 1.5 passes.
  pairs[5].seen = *truth.project(pairs[5].grid.x, pairs[5].grid.y);
  model.rms_mm = 1.5;
  EXPECT_TRUE(std::holds_alternative<camera::CameraModel>(camera::judge(grid, model, pairs)));
}

TEST(MatchDots, NearestPairsFirstEachPointAndDotOnce) {
  const std::vector<geom::Point> grid{{0, 0}, {10, 0}, {20, 0}};
  // Identity parameters on a wide picture: pixels equal millimetres.
  const camera::Parameters p{1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  const std::vector<camera::Blob> seen{{9, 0, 1}, {10.5, 0, 1}, {0, 3.9, 1}, {0, 4.1, 1}, {30, 0, 1}};
  const auto pairs = camera::match_dots(grid, seen, p, 1000, 1000);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].grid, (geom::Point{10, 0}));
  EXPECT_EQ(pairs[0].seen, (geom::Point{10.5, 0}));
  EXPECT_EQ(pairs[1].grid, (geom::Point{0, 0}));
  EXPECT_EQ(pairs[1].seen, (geom::Point{0, 3.9}));  // 4.1 is beyond 0.4 × 10
}

TEST(Solve, SolvesAndRefusesASingularMatrix) {
  const auto x = camera::solve({{0, 2, 1}, {1, 1, 0}, {2, 0, 3}}, {7, 3, 11});
  ASSERT_TRUE(x);
  EXPECT_NEAR((*x)[0], 1, 1e-12);
  EXPECT_NEAR((*x)[1], 2, 1e-12);
  EXPECT_NEAR((*x)[2], 3, 1e-12);
  EXPECT_FALSE(camera::solve({{1, 0, 2}, {3, 0, 4}, {5, 0, 6}}, {1, 2, 3}));
}

TEST(ConvexHull, RunsCounterClockwiseWithoutCollinearPoints) {
  const auto hull = camera::convex_hull({{1, 1}, {0, 0}, {2, 0}, {1, 0}, {2, 2}, {0, 2}});
  EXPECT_EQ(hull, (std::vector<geom::Point>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  EXPECT_EQ(camera::convex_hull({{2, 2}, {0, 0}, {1, 1}}), (std::vector<geom::Point>{{0, 0}, {2, 2}}));
  EXPECT_EQ(camera::convex_hull({{3, 4}}), (std::vector<geom::Point>{{3, 4}}));
  EXPECT_TRUE(camera::convex_hull({}).empty());
}

TEST(CheckOffsets, NearestDotWithinTenMillimetres) {
  camera::CameraModel model;
  model.homography = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  model.width = 640;
  model.height = 480;
  const std::vector<geom::Point> checks{{50, 50}, {100, 100}};
  // Exactly 10 mm (20 px) from the first check counts; the second has none near.
  const std::vector<camera::Blob> seen{{120, 100, 9}, {100, 121, 9}, {260, 200, 9}};
  const auto offsets = camera::check_offsets(model, checks, seen);
  ASSERT_EQ(offsets.size(), 2u);
  ASSERT_TRUE(offsets[0]);
  EXPECT_DOUBLE_EQ(offsets[0]->x, 10);
  EXPECT_DOUBLE_EQ(offsets[0]->y, 0);
  EXPECT_FALSE(offsets[1]);  // its nearest dot lies 30 mm off
}

}  // namespace
