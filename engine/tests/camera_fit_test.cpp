#include "core/picture/camera/fit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/picture/camera/corners.hpp"
#include "testsupport/camera_testing.hpp"
#include "testsupport/tilted_camera.hpp"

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

// Views whose rows close up with distance, where a start from three dots
// sends the far rows to their neighbours' places.
TEST(Calibrate, TiltedCamerasAtEveryTurnMatchEveryDot) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  struct Case {
    const char* name;
    camera::CameraModel (*view)(int);
  } const cases[] = {
      {"test camera, tilt doubled", [](int turns) { return camera_testing::true_model(turns, 2); }},
      {"wide lens 8 degrees off", fixture::tilted_view},
  };
  for (const auto& c : cases) {
    for (int turns = 0; turns < 4; ++turns) {
      const auto truth = c.view(turns);
      // Areas as the tilted camera shows them: at twice the test camera's
      // tilt, areas as seen straight down would make the big dot barely
      // 1.3 times the medium one on the bed.
      const auto result = fit(grid, camera_testing::seen_in_perspective(grid, truth));
      ASSERT_TRUE(std::holds_alternative<camera::CameraModel>(result))
          << c.name << ", turn " << turns << ": "
          << camera::sentence(std::get<camera::CameraCalibrationError>(result));
      const auto& model = std::get<camera::CameraModel>(result);
      EXPECT_EQ(model.dots, 196u) << c.name << ", turn " << turns;
      EXPECT_LT(model.rms_mm, 0.05) << c.name << ", turn " << turns;
      EXPECT_LT(camera_testing::worst_px(grid, truth, model), 0.5) << c.name << ", turn " << turns;
    }
  }
}

// The model's picture turned left for right, as a mirroring camera shows it.
camera::CameraModel mirror_of(camera::CameraModel model) {
  auto& h = model.homography;
  const double w = static_cast<double>(model.width);
  for (int k = 0; k < 3; ++k) h[k] = w * h[6 + k] - h[k];
  return model;
}

// Pinhole lid cameras seen with exact dots, their areas as perspective makes
// them: a near medium dot outgrows a far big one, and a near ordinary corner
// dot a far medium one. Each lines up, with the medium dot half hidden
// too; with half the big dot hidden, or mirrored, it is told the corner
// dots weren't found.
TEST(Calibrate, PinholeCamerasLineUpAndTheirMirrorsNever) {
  struct Case {
    const char* name;
    camera_testing::Pinhole camera;
  } const cases[] = {
      {"straight down", {400, 400, 0, 0, 0, 450, -0.05, 0.00125}},
      {"20 degrees, turned 270", {400, 400, 20, 0, 270, 450, -0.05, 0.00125}},
      {"400 x 300 at 17, turned 270", {400, 300, 17, 0, 270, 450, -0.05, 0.00125}},
      {"square bed, 10 about both axes", {400, 400, 10, 10, 90, 450, -0.05, 0.00125}},
      {"far row at 20", {400, 400, -20, 0, 0, 450, -0.15, 0.01125}},
      {"far row at 30, strong barrel", {400, 400, -30, 0, 0, 450, -0.3, 0.045}},
      {"near row at 30", {400, 400, 30, 0, 0, 450, -0.25, 0.03125}},
      {"from the side at 30", {400, 400, 0, 30, 0, 450, -0.2, 0.02}},
      {"odd yaw", {400, 400, -18, 14, 211, 450, -0.15, 0.01125}},
      {"300 x 200", {300, 200, 20, 0, 90, 450, -0.1, 0.005}},
      {"pincushion", {400, 400, -15, 5, 0, 450, 0.1, 0}},
      // 54 columns: the second row lies under 1/50 of the first row's length from the big dot.
      {"1500 x 1000", {1500, 1000, 8, 0, 0, 1400, -0.05, 0.00125, 3840, 2160}},
  };
  enum class Seen { whole, big_half, medium_half, mirrored };
  for (const auto& c : cases) {
    const auto grid = camera::CalibrationGrid::make(c.camera.bed_width, c.camera.bed_height);
    const auto truth = camera_testing::pinhole_model(c.camera);
    for (const Seen seen : {Seen::whole, Seen::big_half, Seen::medium_half, Seen::mirrored}) {
      SCOPED_TRACE(std::string(c.name) + ", as seen " + std::to_string(static_cast<int>(seen)));
      auto dots = camera_testing::seen_in_perspective(grid, seen == Seen::mirrored ? mirror_of(truth) : truth);
      if (seen == Seen::big_half) dots[0].size /= 2;
      if (seen == Seen::medium_half) dots[grid.columns - 1].size /= 2;
      const auto result = camera::calibrate(grid, dots, truth.width, truth.height, {}, fixed_clock);
      if (seen == Seen::mirrored) {
        expect_failure(result, Kind::no_corner_dots, 0);
        continue;
      }
      // Half a big dot can't be told from a medium one on a mirrored card.
      if (seen == Seen::big_half) {
        expect_failure(result, Kind::no_corner_dots, 0);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<camera::CameraModel>(result))
          << camera::sentence(std::get<camera::CameraCalibrationError>(result));
      const auto& model = std::get<camera::CameraModel>(result);
      EXPECT_EQ(model.dots, dots.size());
      EXPECT_LT(camera_testing::worst_px(grid, truth, model), 0.1);
    }
  }
}

// A dark disc lying on a corner dot of a square card, which a quarter or
// half turn maps onto itself: the blob where dot and disc meet is as large
// as the disc. A line-up is the true one, or the corner dots weren't found;
// never the card turned. So too a mirrored picture with part of the big
// dot hidden, whose medium dot is then the largest.
TEST(Calibrate, SquareCardsWithADiscAtACornerNeverLineUpTurned) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const std::size_t corners[] = {0, grid.columns - 1, 14 * 13, 14 * 14 - 1};
  for (const camera_testing::Pinhole& view :
       {camera_testing::Pinhole{400, 400, 0, 0, 0, 450, 0, 0}, camera_testing::Pinhole{400, 400, -20, 8, 30, 450, -0.15, 0.01125}}) {
    const auto truth = camera_testing::pinhole_model(view);
    const auto dots = camera_testing::seen_in_perspective(grid, truth);
    for (const std::size_t place : corners) {
      for (const double diameter : {4.0, 6.0, 8.0, 12.0, 15.0}) {
        SCOPED_TRACE("tilt " + std::to_string(view.tilt_x) + ", disc of " + std::to_string(diameter) +
                     " mm at place " + std::to_string(place));
        auto seen = dots;
        const auto p = grid.points()[place];
        const double disc = std::numbers::pi * diameter * diameter / 4 * camera_testing::pixels_per_mm2(truth, p);
        seen[place].size = std::max<std::uint64_t>(seen[place].size, static_cast<std::uint64_t>(disc));
        const auto result = camera::calibrate(grid, seen, truth.width, truth.height, {}, fixed_clock);
        if (const auto* error = std::get_if<camera::CameraCalibrationError>(&result)) {
          EXPECT_EQ(error->kind, Kind::no_corner_dots) << camera::sentence(*error);
          continue;
        }
        EXPECT_LT(camera_testing::worst_px(grid, truth, std::get<camera::CameraModel>(result)), 0.1);
      }
    }
    for (const double hidden : {0.4, 0.5, 0.6}) {
      auto seen = camera_testing::seen_in_perspective(grid, mirror_of(truth));
      seen[0].size = static_cast<std::uint64_t>(static_cast<double>(seen[0].size) * (1 - hidden));
      expect_failure(camera::calibrate(grid, seen, truth.width, truth.height, {}, fixed_clock), Kind::no_corner_dots, 0);
    }
  }
}

// The spread a round dot of `diameter` mm at bed point p shows in the
// picture: a disc's r²/4 along every bed axis, carried through the model.
std::array<double, 3> disc_spread(const camera::CameraModel& model, geom::Point p, double diameter) {
  const auto a = model.project(p.x, p.y), ax = model.project(p.x + 1, p.y), ay = model.project(p.x, p.y + 1);
  const double along = diameter * diameter / 16;
  const double ux = ax->x - a->x, uy = ax->y - a->y, vx = ay->x - a->x, vy = ay->y - a->y;
  return {along * (ux * ux + vx * vx), along * (ux * uy + vx * vy), along * (uy * uy + vy * vy)};
}

// A magnet on the top-left dot of a square card, which a quarter turn
// takes to the big dot's place, while the big dot is a third under paper
// and the medium dot faint or half hidden: by area the turned card holds
// its corner dots, and the card's own doesn't. The dots' spreads as the
// detector measures them: a dot cut by the paper's edge keeps its width.
// Either the true line-up or the corner dots weren't found; and the spreads
// of whole dots spoil no plain line-up, nor let a mirrored one through.
TEST(Calibrate, APartlyHiddenBigDotKeepsItsWidth) {
  const auto grid = camera::CalibrationGrid::make(300, 300);
  const std::uint64_t c = grid.columns, n = c * grid.rows;
  const auto points = grid.points();
  struct Case {
    const char* name;
    double big_left;     // the part of the big dot's area in view
    double medium_left;  // of the medium dot's; 0: not seen at all
    bool magnet;
    bool mirrored;
    bool lines_up;
  };
  const Case cases[] = {
      {"magnet, big dot 35 % hidden, medium faint", 0.65, 0, true, false, false},
      {"magnet, big dot 35 % hidden, medium half hidden", 0.65, 0.5, true, false, false},
      {"plain", 1, 1, false, false, true},
      {"mirrored, big dot 40 % hidden", 0.6, 1, false, true, false},
      {"mirrored, big dot 50 % hidden", 0.5, 1, false, true, false},
  };
  for (const camera_testing::Pinhole& view :
       {camera_testing::Pinhole{300, 300, 0, 0, 0, 450, 0, 0}, camera_testing::Pinhole{300, 300, -20, 0, 0, 450, -0.15, 0.01125}}) {
    const auto truth = camera_testing::pinhole_model(view);
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(row.name) + ", tilt " + std::to_string(view.tilt_x));
      const auto model = row.mirrored ? mirror_of(truth) : truth;
      auto seen = camera_testing::seen_in_perspective(grid, model);
      for (std::size_t k = 0; k < seen.size(); ++k) {
        seen[k].spread = disc_spread(model, points[k], camera_testing::diameter_at(grid, k));
      }
      const auto scaled = [](camera::Blob& dot, double part) {
        dot.size = static_cast<std::uint64_t>(static_cast<double>(dot.size) * part);
      };
      scaled(seen[0], row.big_left);
      if (row.magnet) {
        auto& top_left = seen[n - c];
        top_left.size = static_cast<std::uint64_t>(static_cast<double>(seen[n - c].size) * 6.5 * 6.5 / 6.25);
        top_left.spread = disc_spread(model, points[n - c], 6.5);
      }
      if (row.medium_left == 0) {
        seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(c - 1));
      } else {
        scaled(seen[c - 1], row.medium_left);
      }
      const auto result = camera::calibrate(grid, seen, truth.width, truth.height, {}, fixed_clock);
      if (const auto* error = std::get_if<camera::CameraCalibrationError>(&result)) {
        EXPECT_FALSE(row.lines_up) << camera::sentence(*error);
        EXPECT_EQ(error->kind, Kind::no_corner_dots) << camera::sentence(*error);
        continue;
      }
      EXPECT_TRUE(row.lines_up);
      EXPECT_FALSE(row.mirrored);
      EXPECT_LT(camera_testing::worst_px(grid, truth, std::get<camera::CameraModel>(result)), 0.1);
    }
  }
}

// A fit grown from a turned start is rebuilt the card's way round: the
// turned model sees each place where the fit saw its image, on square
// grids and on grids of as many columns as rows but other spacings.
TEST(Corners, ATurnedModelSeesEachPlaceWhereTheFitSawItsImage) {
  const auto truth = camera_testing::true_model(0);
  for (const auto& [width, height] : {std::pair{400.0, 400.0}, {400.0, 410.0}, {400.0, 300.0}}) {
    const auto grid = camera::CalibrationGrid::make(width, height);
    const auto points = grid.points();
    for (int k = 0; k < (grid.columns == grid.rows ? 8 : 4); ++k) {
      const camera::Symmetry s{k >= 4, (k & 1) != 0, (k & 2) != 0};
      const auto model = camera::turned(grid, truth, s);
      ASSERT_TRUE(model);
      EXPECT_EQ(model->homography[8], 1);
      for (std::uint64_t q = 0; q < points.size(); ++q) {
        const auto want = truth.project(points[s(grid, q)].x, points[s(grid, q)].y);
        const auto got = model->project(points[q].x, points[q].y);
        ASSERT_TRUE(want && got);
        EXPECT_NEAR(got->x, want->x, 1e-6) << width << " x " << height << ", symmetry " << k << ", place " << q;
        EXPECT_NEAR(got->y, want->y, 1e-6) << width << " x " << height << ", symmetry " << k << ", place " << q;
      }
      EXPECT_EQ(camera::looks_down(grid, *model), !s.mirror()) << k;
    }
  }
}

// The detector misses one dot of the block at the big dot over which the
// starts are scored, where a start of twice the spacing or a sheared one
// matches every dot and the true one all but that one: the true one is
// still grown over the card.
TEST(Calibrate, ADotMissedNextToTheBigDotStillLinesUp) {
  const camera_testing::Pinhole view{400, 400, 0, 0, 0, 450, -0.05, 0.00125, 1280, 720};
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto truth = camera_testing::pinhole_model(view);
  const std::uint64_t c = grid.columns;
  for (const std::uint64_t place : {std::uint64_t{1}, c, c + 1, 2 * c + 2}) {
    SCOPED_TRACE("no dot at place " + std::to_string(place));
    auto dots = camera_testing::seen_in_perspective(grid, truth);
    dots.erase(dots.begin() + static_cast<std::ptrdiff_t>(place));
    const auto result = camera::calibrate(grid, dots, truth.width, truth.height, {}, fixed_clock);
    if (const auto* error = std::get_if<camera::CameraCalibrationError>(&result)) {
      ADD_FAILURE() << camera::sentence(*error);
      continue;
    }
    EXPECT_EQ(std::get<camera::CameraModel>(result).dots, dots.size());
    EXPECT_LT(camera_testing::worst_px(grid, truth, std::get<camera::CameraModel>(result)), 0.1);
  }
}

// Ordinary dots 3 px across, as a camera far above a large bed shows them.
// Blur narrows the corner dots' ratio of areas there to 1.2 or so; a speck
// that joins an ordinary dot in the card's middle is not a corner dot; and
// a speck that swells the dot beside the big one starts a model shifted a
// column, refused for its corners, which matched fewer dots and so doesn't
// stand against the true one. Each lines up.
TEST(Calibrate, SmallDotsLineUp) {
  const camera_testing::Pinhole view{400, 400, 0, 0, 0, 450, -0.05, 0.00125, 960, 540};
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto truth = camera_testing::pinhole_model(view);
  const auto plain = camera_testing::seen_in_perspective(grid, truth);
  const std::uint64_t medium = grid.columns - 1;
  ASSERT_EQ(plain[grid.columns + 1].size, 7u);  // an ordinary dot's pixels
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint64_t>> sizes;  // place, pixels
  } const cases[] = {
      {"as the card burns them", {}},
      {"big over medium 1.23", {{0, 32}, {medium, 26}}},
      {"big over medium 1.23, the medium dot half hidden", {{0, 32}, {medium, 13}}},
      {"a speck on a dot in the middle", {{plain.size() / 2 + 3, 21}}},
      {"a speck on the dot beside the big one", {{1, 18}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dots = plain;
    for (const auto& [place, size] : c.sizes) dots[place].size = size;
    const auto result = camera::calibrate(grid, dots, truth.width, truth.height, {}, fixed_clock);
    if (const auto* error = std::get_if<camera::CameraCalibrationError>(&result)) {
      ADD_FAILURE() << camera::sentence(*error);
      continue;
    }
    EXPECT_LT(camera_testing::worst_px(grid, truth, std::get<camera::CameraModel>(result)), 0.1);
  }
}

TEST(Calibrate, WithoutTheDotAboveTheMediumOneAThreeDotStartServes) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  auto dots = camera_testing::seen_dots(grid, camera_testing::true_model(0));
  dots.erase(dots.begin() + 2 * 14 - 1);
  const auto result = fit(grid, dots);
  ASSERT_TRUE(std::holds_alternative<camera::CameraModel>(result))
      << camera::sentence(std::get<camera::CameraCalibrationError>(result));
  EXPECT_EQ(std::get<camera::CameraModel>(result).dots, 195u);
}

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

// A model that matched part of the card tells how many it matched: how far
// the other dots lie from its places says how badly it guessed, not how
// far the card moved.
TEST(Calibrate, EnoughDotsSeenButTooFewMatchedCountsTheMatched) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  auto dots = camera_testing::seen_dots(grid, camera_testing::true_model(0));
  // 60 dots beyond the first row sit amid four places, far from every one.
  const double half = 2.3 * grid.column_spacing() / 2;
  for (std::size_t k = 14; k < 14 + 60 * 2; k += 2) {
    dots[k].x += half;
    dots[k].y -= half;
  }
  const auto result = fit(grid, dots);
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(result));
  const auto& error = std::get<camera::CameraCalibrationError>(result);
  EXPECT_EQ(error.kind, Kind::too_few_dots) << camera::sentence(error);
  EXPECT_LT(error.value, camera::needed_dots(grid)) << camera::sentence(error);
  EXPECT_GE(error.value, 8) << camera::sentence(error);
}

// Every model is judged on what it matched: short of the needed count is
// too few, with the model's count; the needed count lines up.
TEST(Judge, TooFewMatchedIsTooFewDotsWithTheModelsCount) {
  const auto grid = camera::CalibrationGrid::make(400, 400);  // 147 needed
  const auto truth = camera_testing::true_model(0);
  std::vector<camera::MatchPair> pairs;
  for (const auto& p : grid.points()) pairs.push_back({p, *truth.project(p.x, p.y)});
  auto model = truth;
  model.rms_mm = 0.75;
  for (const std::size_t matched : {std::size_t{146}, std::size_t{8}}) {
    const std::vector<camera::MatchPair> some(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(matched));
    model.dots = matched;
    expect_failure(camera::judge(grid, model, some), Kind::too_few_dots, static_cast<double>(matched));
  }
  model.dots = 147;
  const std::vector<camera::MatchPair> needed(pairs.begin(), pairs.begin() + 147);
  // The first 147 places reach every corner but the far ones.
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(camera::judge(grid, model, needed)).kind,
            Kind::corner_uncovered);
  model.dots = pairs.size();
  EXPECT_TRUE(std::holds_alternative<camera::CameraModel>(camera::judge(grid, model, pairs)));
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
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(poor).kind, Kind::poor_fit)
      << camera::sentence(std::get<camera::CameraCalibrationError>(poor));
  EXPECT_GT(std::get<camera::CameraCalibrationError>(poor).value, 1.5);

  auto moved = camera_testing::seen_dots(grid, truth);
  moved[100].x += 2.3 * 5;
  const auto off = fit(grid, moved);
  ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(off));
  EXPECT_EQ(std::get<camera::CameraCalibrationError>(off).kind, Kind::dot_off);
  EXPECT_GT(std::get<camera::CameraCalibrationError>(off).value, 3.5);
}

// A fit error that isn't a finite number fails its check, keeping its
// kind, and its sentence names no figure.
TEST(Calibrate, NonFiniteErrorsFailTheirChecks) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto truth = camera_testing::true_model(0);
  std::vector<camera::MatchPair> pairs;
  for (const auto& p : grid.points()) pairs.push_back({p, *truth.project(p.x, p.y)});
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double rms;
    double seen_x;  // of one dot; a number off the picture gives an infinite error
    Kind kind;
  } const cases[] = {
      {"rms not a number", nan, 0, Kind::poor_fit},
      {"rms infinite", inf, 0, Kind::poor_fit},
      {"a dot not a number", 0, nan, Kind::dot_off},
      {"a dot infinitely far", 0, inf, Kind::dot_off},
  };
  for (const auto& c : cases) {
    auto model = truth;
    model.dots = pairs.size();
    model.rms_mm = c.rms;
    auto seen = pairs;
    if (c.seen_x != 0) seen[5].seen.x = c.seen_x;
    const auto result = camera::judge(grid, model, seen);
    ASSERT_TRUE(std::holds_alternative<camera::CameraCalibrationError>(result)) << c.name;
    const auto& error = std::get<camera::CameraCalibrationError>(result);
    EXPECT_EQ(error.kind, c.kind) << c.name;
    const std::string sentence = camera::sentence(error);
    EXPECT_EQ(sentence.find("nan"), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find("inf"), std::string::npos) << sentence;
    EXPECT_EQ(sentence.find(" mm"), std::string::npos) << sentence;
  }
  // Exactly 1.5 passes.
  auto model = truth;
  model.dots = pairs.size();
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

// The matching as first written: every prediction against every other for
// the capture radius, every dot against every prediction. The fast form
// must give exactly these pairs.
std::vector<camera::MatchPair> match_dots_plainly(const std::vector<geom::Point>& grid,
                                                  const std::vector<camera::Blob>& seen,
                                                  const camera::Parameters& p, std::uint64_t width,
                                                  std::uint64_t height) {
  std::vector<std::optional<geom::Point>> predicted;
  for (const auto& g : grid) predicted.push_back(camera::project_through(p.data(), p[8], p[9], width, height, g.x, g.y));
  struct Candidate {
    double distance;
    std::size_t grid;
    std::size_t dot;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < predicted.size(); ++i) {
    if (!predicted[i]) continue;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < predicted.size(); ++k) {
      if (k == i || !predicted[k]) continue;
      nearest = std::min(nearest, std::hypot(predicted[i]->x - predicted[k]->x,
                                             predicted[i]->y - predicted[k]->y));
    }
    for (std::size_t j = 0; j < seen.size(); ++j) {
      const double d = std::hypot(predicted[i]->x - seen[j].x, predicted[i]->y - seen[j].y);
      if (d < 0.4 * nearest) candidates.push_back({d, i, j});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<bool> grid_taken(grid.size(), false);
  std::vector<bool> dot_taken(seen.size(), false);
  std::vector<camera::MatchPair> pairs;
  for (const auto& c : candidates) {
    if (grid_taken[c.grid] || dot_taken[c.dot]) continue;
    grid_taken[c.grid] = dot_taken[c.dot] = true;
    pairs.push_back({grid[c.grid], {seen[c.dot].x, seen[c.dot].y}});
  }
  return pairs;
}


void expect_same_matching(const std::vector<geom::Point>& grid, const std::vector<camera::Blob>& seen,
                          const camera::Parameters& p, std::uint64_t width, std::uint64_t height,
                          const std::string& what) {
  const auto plain = match_dots_plainly(grid, seen, p, width, height);
  EXPECT_EQ(camera::match_dots(grid, seen, p, width, height), plain) << what << ", " << plain.size() << " pairs";
}

TEST(MatchDots, PairsEqualThePlainFormOnTheSyntheticCamera) {
  std::mt19937 random(19);
  std::normal_distribution<double> jitter(0, 1.5);
  for (const auto& [bed_width, bed_height] : {std::pair{400.0, 400.0}, {1500.0, 1000.0}}) {
    const auto grid = camera::CalibrationGrid::make(bed_width, bed_height);
    const auto points = grid.points();
    for (int turn = 0; turn < 3; ++turn) {
      const auto truth = camera_testing::true_model(turn);
      const auto exact = camera_testing::seen_dots(grid, truth);
      auto shaken = exact;
      for (auto& dot : shaken) {
        dot.x += jitter(random);
        dot.y += jitter(random);
      }
      auto thinned = shaken;
      std::shuffle(thinned.begin(), thinned.end(), random);
      thinned.resize(thinned.size() * 2 / 3);
      thinned.insert(thinned.end(), exact.begin(), exact.begin() + 40);  // doubles of some dots
      const auto p = camera::parameters_of(truth);
      // The truth, a start without lens or tilt, one that is off, and a tilt
      // steep enough that part of the grid doesn't project.
      auto affine = p;
      affine[6] = affine[7] = affine[8] = affine[9] = 0;
      auto off = affine;
      off[2] += 7.3;
      off[0] *= 1.04;
      auto steep = p;
      steep[6] = -1.5 / bed_width;
      // The big bed once over: its plain matching is slow to wait for.
      const bool big = bed_width > 400;
      if (big && turn > 0) continue;
      for (const auto& dots : big ? std::vector{shaken, thinned} : std::vector{exact, shaken, thinned}) {
        for (const auto& params : big ? std::vector{p, off} : std::vector{p, affine, off, steep}) {
          expect_same_matching(points, dots, params, camera_testing::picture_width,
                               camera_testing::picture_height,
                               "bed " + std::to_string(bed_width) + ", turn " + std::to_string(turn));
        }
      }
    }
  }
}

TEST(MatchDots, PairsEqualThePlainFormOnRandomLists) {
  std::mt19937 random(7);
  // Identity parameters on a 1000 px picture keep the predictions at the
  // grid points, so lattice coordinates give many equal distances.
  const camera::Parameters identity{1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  const auto lattice = [&](int count, int span) {
    std::uniform_int_distribution<int> at(0, span);
    std::vector<geom::Point> list;
    for (int k = 0; k < count; ++k) list.push_back({double(at(random)), double(at(random))});
    return list;
  };
  const auto blobs = [](const std::vector<geom::Point>& points) {
    std::vector<camera::Blob> list;
    for (const auto& p : points) list.push_back({p.x, p.y, 1});
    return list;
  };
  for (int round = 0; round < 40; ++round) {
    const int count = 20 + round * 7;
    // Ties: grid and dots on one coarse lattice, repeats included.
    expect_same_matching(lattice(count, 12), blobs(lattice(count, 12)), identity, 1000, 1000,
                         "coarse lattice " + std::to_string(round));
    // Dots half a step off a lattice grid: equal distances in four directions.
    auto dots = lattice(count, 40);
    for (auto& d : dots) d.x += 0.5;
    expect_same_matching(lattice(count, 40), blobs(dots), identity, 1000, 1000,
                         "half steps " + std::to_string(round));
    // Scattered real coordinates, clusters and a far outlier.
    std::uniform_real_distribution<double> anywhere(-300, 900);
    std::normal_distribution<double> cluster(0, 0.01);
    std::vector<geom::Point> grid;
    std::vector<geom::Point> seen;
    for (int k = 0; k < count; ++k) {
      grid.push_back({anywhere(random), anywhere(random)});
      seen.push_back({anywhere(random), anywhere(random)});
      if (k % 5 == 0) seen.push_back({grid.back().x + cluster(random), grid.back().y + cluster(random)});
    }
    grid.push_back({1e7, -1e7});
    seen.push_back({-1e6, 3});
    std::uniform_real_distribution<double> lens(-0.05, 0.05);
    const camera::Parameters tilted{1.1, 0.2, 30, -0.1, 0.9, 12, 2e-3, -1e-3, lens(random), lens(random)};
    expect_same_matching(grid, blobs(seen), identity, 1000, 1000, "scattered " + std::to_string(round));
    expect_same_matching(grid, blobs(seen), tilted, 1000, 1000, "tilted " + std::to_string(round));
  }
}

TEST(MatchDots, PairsEqualThePlainFormOnOddLists) {
  const camera::Parameters identity{1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  std::vector<geom::Point> line;  // one row: every gap alike
  for (int k = 0; k < 100; ++k) line.push_back({k * 2.0, 5});
  std::vector<camera::Blob> on_line;
  for (int k = 0; k < 100; ++k) on_line.push_back({k * 2.0 + 0.5, 5, 1});
  std::vector<geom::Point> same(50, geom::Point{3, 3});  // one place: no radius at all
  std::vector<camera::Blob> at_same(50, camera::Blob{3, 3, 1});
  const std::vector<geom::Point> lone{{10, 10}};  // alone: an infinite radius
  const double huge = std::numeric_limits<double>::max();
  const camera::Parameters overflowing{huge, 0, 0, 0, huge, 0, 0, 0, 0, 0};
  const camera::Parameters not_a_number{std::nan(""), 0, 0, 0, 1, 0, 0, 0, 0, 0};
  expect_same_matching(line, on_line, identity, 1000, 1000, "line");
  expect_same_matching(same, at_same, identity, 1000, 1000, "one place");
  expect_same_matching(lone, on_line, identity, 1000, 1000, "alone");
  expect_same_matching(line, on_line, overflowing, 1000, 1000, "overflowing");
  expect_same_matching(line, on_line, not_a_number, 1000, 1000, "not a number");
  expect_same_matching({}, on_line, identity, 1000, 1000, "no grid");
  expect_same_matching(line, {}, identity, 1000, 1000, "no dots");
}

TEST(Solve, SolvesAndRefusesASingularMatrix) {
  const auto x = camera::solve({{0, 2, 1}, {1, 1, 0}, {2, 0, 3}}, {7, 3, 11});
  ASSERT_TRUE(x);
  EXPECT_NEAR((*x)[0], 1, 1e-12);
  EXPECT_NEAR((*x)[1], 2, 1e-12);
  EXPECT_NEAR((*x)[2], 3, 1e-12);
  EXPECT_FALSE(camera::solve({{1, 0, 2}, {3, 0, 4}, {5, 0, 6}}, {1, 2, 3}));
}

TEST(HomographyThrough, TakesEachPointToItsPictureOrRefusesCollinearOnes) {
  const std::array<camera::Correspondence, 4> pairs{{
      {{0, 0}, {452, 1046}}, {{400, 0}, {1478, 1031}}, {{400, 400}, {1398, 58}}, {{0, 400}, {531, 40}}}};
  const auto p = camera::homography_through(pairs);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[8], 0);
  EXPECT_EQ((*p)[9], 0);
  for (const auto& [bed, picture] : pairs) {
    const auto q = camera::project_through(p->data(), 0, 0, 1920, 1080, bed.x, bed.y);
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->x, picture.x, 1e-9);
    EXPECT_NEAR(q->y, picture.y, 1e-9);
  }
  auto collinear = pairs;
  collinear[3].first = {200, 0};  // three bed points on one line
  EXPECT_FALSE(camera::homography_through(collinear));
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
