// The line-up through the engine's door on pictures of the burned card taken
// by true pinhole cameras: lid cameras tilted up to 30° in any direction,
// barrel and pincushion lenses, blur, noise, hidden dots and mirrored
// pictures, each a 4:2:2 JPEG made by cjpeg as a USB camera sends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/camera_testing.hpp"
#include "core/base/json.hpp"
#include "core/picture/camera/model.hpp"
#include "ffi_library.hpp"
#include "picture_files.hpp"
#include "temp_folder.hpp"

namespace {

using json::Value;
using camera_testing::Pinhole;
using camera_testing::Scrap;

// The grey picture as a 4:2:2 colour JPEG made by cjpeg, base64.
std::string jpeg(const camera::GrayImage& image, const std::string& name, int quality = 90) {
  static const ProcessFolder frames("morv-camera-views");
  const std::filesystem::path& folder = frames.path();
  const auto ppm = folder / (name + ".ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const std::uint8_t grey : image.pixels) {
      const char rgb[3] = {static_cast<char>(grey), static_cast<char>(grey), static_cast<char>(grey)};
      out.write(rgb, 3);
    }
  }
  const auto file = folder / (name + ".jpg");
  EXPECT_TRUE(picture_files::run({"/usr/bin/cjpeg", "-sample", "2x1", "-quality", std::to_string(quality), "-outfile", file.string(),
                                  ppm.string()}));
  const auto bytes = picture_files::read(file);
  std::filesystem::remove(ppm);
  std::filesystem::remove(file);
  return json::base64_encode(bytes);
}

enum class Hidden { nothing, ordinary_dot, dot_above_medium, medium_half, big_half_square };

// Light paper over what `hidden` names. Half a dot is hidden by an edge
// running across it at a slant: cut square to the picture the half dot is
// twice as wide as it is high and no longer taken for a dot at all.
std::vector<Scrap> scraps(const camera::CalibrationGrid& grid, Hidden hidden) {
  const auto points = grid.points();
  const geom::Point slant{-1, 0.6};
  switch (hidden) {
    case Hidden::nothing: return {};
    case Hidden::ordinary_dot: return {{points[points.size() / 2 + 3], 4, {0, 0}}};
    case Hidden::dot_above_medium: return {{points[2 * grid.columns - 1], 4, {0, 0}}};
    case Hidden::medium_half: return {{points[grid.columns - 1], grid.medium_dot_diameter, slant}};
    case Hidden::big_half_square: return {{points[0], grid.big_dot_diameter, {-1, 0}}};
  }
  return {};
}

struct View {
  const char* name;
  Pinhole camera;
  double blur = 0.8;  // px
  double noise = 3;   // σ
  Hidden hidden = Hidden::nothing;
  double big_hidden = 0;  // the part of the big dot under paper, its edge at a slant
};

void PrintTo(const View& view, std::ostream* out) { *out << view.name; }

Value ask(const Value& request) { return Value::parse(ffi_testing::shipped().ask(request.dump())); }

std::string error_of(const Value& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>() : "(answered " + answer.dump().substr(0, 80) + ")";
}

// A sentence that names a figure names one past its limit: a poor fit
// is more than 1.5 mm out on average.
void expect_honest(const std::string& sentence) {
  const std::string lead = "The dots don't line up well enough (out by ";
  if (sentence.rfind(lead, 0) != 0) return;
  double mm = 0;
  std::from_chars(sentence.data() + lead.size(), sentence.data() + sentence.size(), mm);
  EXPECT_GT(mm, 1.5) << sentence;
}

// The paper the view puts over the card.
std::vector<Scrap> scraps(const camera::CalibrationGrid& grid, const View& view) {
  auto list = scraps(grid, view.hidden);
  if (view.big_hidden > 0) {
    list.push_back(camera_testing::hiding(grid.points()[0], grid.big_dot_diameter, view.big_hidden, {-1, 0.6}));
  }
  return list;
}

// The picture the view's camera takes of the burned card.
camera::GrayImage picture_of(const View& view, const camera::CameraModel& truth,
                             const camera::CalibrationGrid& grid) {
  const auto plane = camera_testing::lit_scene(truth, camera_testing::sheet_shade(grid, scraps(grid, view)), 2);
  return camera_testing::blurred_exposure(plane, truth.width, truth.height, view.blur, view.noise,
                                          static_cast<std::uint32_t>(std::hash<std::string>{}(view.name)));
}

// The bed's and the card's corners, and every dot of the card.
std::vector<geom::Point> corners_of(const camera::CalibrationGrid& grid) {
  const auto points = grid.points();
  const double w = grid.width, h = grid.height;
  return {{0, 0}, {w, 0}, {w, h}, {0, h}, points[0], points[grid.columns - 1], points[points.size() - grid.columns],
          points.back()};
}

// Whether the model's lens keeps moving points outward all the way to the
// picture's farthest corner, as a camera that sees the bed at every pixel
// does: stepped out from the centre, never by solving for the turn.
bool lens_unfolds_over_the_picture(const camera::CameraModel& model) {
  const double reach = std::hypot(static_cast<double>(model.width), static_cast<double>(model.height)) /
                       static_cast<double>(model.width);
  double last = 0;
  for (double r = 1e-3; r < 10; r += 1e-3) {
    const double out = r * (1 + model.k1 * r * r + model.k2 * r * r * r * r);
    if (!(out > last)) return false;
    if (out >= reach) return true;
    last = out;
  }
  return true;
}

Value request_for(const camera::CalibrationGrid& grid, const std::string& picture) {
  return {{"cmd", "calibrateCamera"}, {"width", grid.width}, {"height", grid.height}, {"after", {picture}}};
}

// From the card alone and with the picture before, the line-up is right
// within half a millimetre at the bed's and the card's corners and every
// dot, or a sentence says why not.
void expect_right_or_told_why(const camera::CalibrationGrid& grid, const camera::CameraModel& truth,
                              const std::string& after, const std::string& before) {
  for (const bool with_before : {false, true}) {
    SCOPED_TRACE(with_before ? "with a picture before" : "the card alone");
    Value request = request_for(grid, after);
    if (with_before) request["before"] = Value{before};
    const Value answer = ask(request);
    if (!answer.contains("ok")) {
      ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
      expect_honest(error_of(answer));
      continue;
    }
    const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
    ASSERT_TRUE(model) << model.error();
    EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, corners_of(grid)), 0.5);
    EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, grid.points()), 0.5);
    EXPECT_TRUE(lens_unfolds_over_the_picture(*model)) << "k1 " << model->k1 << " k2 " << model->k2;
  }
}

class CameraView : public testing::TestWithParam<View> {};

// Every view lines up, and sees the bed's and the card's corners within
// half a millimetre of where the true camera sees them.
TEST_P(CameraView, LinesUpWhereTheTrueCameraSees) {
  const View& view = GetParam();
  const auto grid = camera::CalibrationGrid::make(view.camera.bed_width, view.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(view.camera);
  const Value answer = ask(request_for(grid, jpeg(picture_of(view, truth, grid), view.name)));
  ASSERT_TRUE(answer.contains("ok")) << error_of(answer);
  const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
  ASSERT_TRUE(model) << model.error();
  EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, corners_of(grid)), 0.5);
  EXPECT_TRUE(lens_unfolds_over_the_picture(*model)) << "k1 " << model->k1 << " k2 " << model->k2;
  // Not a line-up that happens to hold at the corners.
  EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, grid.points()), 0.5);
}

// With k2 = k1² / 2 for a barrel, as lid cameras' lenses bend.
constexpr Pinhole lid(double tilt_x, double tilt_y, double yaw, double k1, double bed_width = 400,
                      double bed_height = 400, std::uint64_t width = 1280, std::uint64_t height = 720) {
  return {bed_width, bed_height, tilt_x, tilt_y, yaw, 450, k1, k1 < 0 ? k1 * k1 / 2 : 0, width, height};
}

const View straight_and_turned[] = {
    {"StraightDown", lid(0, 0, 0, -0.05)},
    {"BigMediumRowAlongTheTiltTurned270", lid(20, 0, 270, -0.05, 400, 400, 1920, 1080)},
    {"Bed400x300At17Turned270", lid(17, 0, 270, -0.05, 400, 300)},
    {"SquareBedTenDegreesAboutBothAxes", lid(10, 10, 90, -0.05)},
    {"Turned180TiltedFromTheLeft", lid(0, 20, 180, -0.1)},
    {"OddYaw37", lid(15, -12, 37, -0.1, 400, 400, 1920, 1080)},
    {"OddYaw211", lid(-18, 14, 211, -0.15)},
    {"Bed300x200", lid(20, 0, 90, -0.1, 300, 200)},
    {"Large2592x1944", lid(-25, 0, 0, -0.2, 400, 400, 2592, 1944)},
};
INSTANTIATE_TEST_SUITE_P(Turns, CameraView, testing::ValuesIn(straight_and_turned),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Lid cameras: the big–medium row on the far side, in front, to the side.
const View lid_cameras[] = {
    {"FarRow15Degrees", lid(-15, 0, 0, -0.1)},
    {"FarRow20Degrees", lid(-20, 0, 0, -0.15)},
    {"FarRow25Degrees", lid(-25, 0, 0, -0.2)},
    {"FarRow30DegreesStrongBarrel", lid(-30, 0, 0, -0.3)},
    {"NearRow30Degrees", lid(30, 0, 0, -0.25)},
    {"FromTheSide30Degrees", lid(0, 30, 0, -0.2)},
    {"TenDegreesStrongBarrel", lid(-10, 0, 0, -0.3)},
    {"Pincushion", lid(-15, 5, 0, 0.1)},
    {"Bed400x300FarRow25Degrees", lid(-25, 0, 0, -0.2, 400, 300)},
};
INSTANTIATE_TEST_SUITE_P(Lids, CameraView, testing::ValuesIn(lid_cameras),
                         [](const auto& instance) { return std::string(instance.param.name); });

// What the picture and the card put in the way.
const View hindrances[] = {
    {"Blur2Pixels", lid(-20, 0, 0, -0.15, 400, 400, 1920, 1080), 2.0},
    {"NoiseSigma12", lid(-20, 0, 0, -0.15), 0.8, 12},
    {"OrdinaryDotHidden", lid(-20, 5, 0, -0.15), 0.8, 3, Hidden::ordinary_dot},
    {"DotAboveTheMediumHidden", lid(-20, 0, 0, -0.15), 0.8, 3, Hidden::dot_above_medium},
    // Still clearly the largest corner dot.
    {"BigDotAnEighthHidden", lid(20, 0, 270, -0.1), 0.8, 3, Hidden::nothing, 0.125},
    {"BigDotASixthHiddenStraightDown", lid(0, 0, 0, -0.05), 0.8, 3, Hidden::nothing, 1.0 / 6},
    {"MediumDotHalfHidden", lid(-20, 0, 0, -0.15), 0.8, 3, Hidden::medium_half},
};
INSTANTIATE_TEST_SUITE_P(Hindrances, CameraView, testing::ValuesIn(hindrances),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Small dots: ordinary ones 3 and 2.5 px across (the views above show them
// 4 px across), where blur narrows the corner dots' ratio of areas to 1.2
// or so.
const View small_dots[] = {
    {"Dots3PxStraightDown", lid(0, 0, 0, -0.05, 400, 400, 960, 540)},
    {"Dots2_5PxStraightDown", lid(0, 0, 0, -0.05, 400, 400, 800, 450)},
    {"Dots3PxBed300x200", lid(0, 0, 90, -0.05, 300, 200, 720, 405)},
};
INSTANTIATE_TEST_SUITE_P(SmallDots, CameraView, testing::ValuesIn(small_dots),
                         [](const auto& instance) { return std::string(instance.param.name); });

class AwkwardCameraView : public testing::TestWithParam<View> {};

// Pictures that may not line up, but never line up wrong: a line-up they
// answer places every dot within 2 mm of where the true camera sees it.
TEST_P(AwkwardCameraView, LinesUpRightOrSaysWhy) {
  const View& view = GetParam();
  const auto grid = camera::CalibrationGrid::make(view.camera.bed_width, view.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(view.camera);
  const Value answer = ask(request_for(grid, jpeg(picture_of(view, truth, grid), view.name)));
  if (!answer.contains("ok")) {
    EXPECT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
    expect_honest(error_of(answer));
    return;
  }
  const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
  ASSERT_TRUE(model) << model.error();
  EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, grid.points()), 2);
}

const View awkward_views[] = {
    // The detector loses the big dot: the medium one is the largest left.
    {"BigDotHalfHiddenSquareToThePicture", lid(20, 0, 270, -0.1), 0.8, 3, Hidden::big_half_square},
    // Ordinary dots under 3 px across.
    {"DotsTooSmall", lid(15, -12, 37, -0.1, 400, 400, 960, 540)},
    // 3 px dots from a lid at 15°: the far rows' dots fall under 3 px.
    {"Dots3PxFarRow15Degrees", lid(-15, 0, 0, -0.1, 400, 400, 960, 540)},
    {"BlurOverSmallDots", lid(-20, 0, 0, -0.15), 2.0},
};
INSTANTIATE_TEST_SUITE_P(Views, AwkwardCameraView, testing::ValuesIn(awkward_views),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Where a dark disc lies on the card: on a corner dot, a little off its
// centre, or beside the big dot, 1 mm from its edge.
enum class On { big_dot, medium_dot, top_left_dot, top_right_dot, beside_big_dot };

struct CornerObject {
  const char* name;
  Pinhole camera;
  On on;
};

void PrintTo(const CornerObject& c, std::ostream* out) { *out << c.name; }

camera_testing::Disc disc_on(const camera::CalibrationGrid& grid, On on, double diameter) {
  const auto points = grid.points();
  const geom::Point off{0.6, -0.5};
  const auto at = [&](std::size_t place) { return geom::Point{points[place].x + off.x, points[place].y + off.y}; };
  switch (on) {
    case On::big_dot: return {at(0), diameter};
    case On::medium_dot: return {at(grid.columns - 1), diameter};
    case On::top_left_dot: return {at(points.size() - grid.columns), diameter};
    case On::top_right_dot: return {at(points.size() - 1), diameter};
    case On::beside_big_dot: {
      // Outward, towards the bed's corner.
      const double reach = grid.big_dot_diameter / 2 + 1 + diameter / 2;
      return {{points[0].x - reach * 0.6, points[0].y - reach * 0.8}, diameter};
    }
  }
  return {};
}

class CornerObjectView : public testing::TestWithParam<CornerObject> {};

// A magnet of 4 to 15 mm holding the sheet at a corner dot or beside the
// big dot, in both pictures: the line-up is right within half a millimetre
// or a sentence says why not, from the card alone or with a picture before.
TEST_P(CornerObjectView, LinesUpRightOrSaysWhy) {
  const CornerObject& c = GetParam();
  const auto grid = camera::CalibrationGrid::make(c.camera.bed_width, c.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(c.camera);
  const auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(c.name));
  for (const double diameter : {4.0, 6.0, 8.0, 12.0, 15.0}) {
    const std::vector<camera_testing::Disc> discs{disc_on(grid, c.on, diameter)};
    const auto shot = [&](bool burned, const std::string& what) {
      const auto plane = camera_testing::lit_scene(truth, camera_testing::sheet_shade(grid, {}, discs, burned), 1);
      return jpeg(camera_testing::blurred_exposure(plane, truth.width, truth.height, 0.8, 3, seed + (burned ? 1 : 0)),
                  std::string(c.name) + "-" + std::to_string(static_cast<int>(diameter)) + "-" + what);
    };
    const std::string after = shot(true, "after");
    const std::string before = shot(false, "before");
    SCOPED_TRACE(std::to_string(diameter) + " mm");
    expect_right_or_told_why(grid, truth, after, before);
  }
}

const CornerObject corner_objects[] = {
    {"StraightDownOnTheBigDot", lid(0, 0, 0, -0.05), On::big_dot},
    {"StraightDownOnTheMediumDot", lid(0, 0, 0, -0.05), On::medium_dot},
    {"StraightDownOnTheTopLeftDot", lid(0, 0, 0, -0.05), On::top_left_dot},
    {"StraightDownOnTheTopRightDot", lid(0, 0, 0, -0.05), On::top_right_dot},
    {"StraightDownBesideTheBigDot", lid(0, 0, 0, -0.05), On::beside_big_dot},
    {"LidOnTheBigDot", lid(-20, 8, 30, -0.15), On::big_dot},
    {"LidOnTheMediumDot", lid(-20, 8, 30, -0.15), On::medium_dot},
    {"LidOnTheTopLeftDot", lid(-20, 8, 30, -0.15), On::top_left_dot},
    {"LidOnTheTopRightDot", lid(-20, 8, 30, -0.15), On::top_right_dot},
    {"LidBesideTheBigDot", lid(-20, 8, 30, -0.15), On::beside_big_dot},
};
INSTANTIATE_TEST_SUITE_P(Discs, CornerObjectView, testing::ValuesIn(corner_objects),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A magnet touching the big dot, in both pictures: the card's own picture
// shows the two as one blob too big to be a dot, the difference of the
// pictures the big dot alone. With the picture before the line-up holds.
TEST(CameraViewWithBefore, AMagnetTouchingTheBigDotLinesUp) {
  struct Case {
    const char* name;
    Pinhole camera;
    double diameter;  // mm
  } const cases[] = {
      {"straight down, 8 mm", lid(0, 0, 0, -0.05), 8},
      {"straight down, oblong bed, 12 mm", lid(0, 0, 90, -0.05, 400, 300), 12},
      {"from a lid, oblong bed, 12 mm", lid(15, -10, 200, -0.15, 400, 300), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid = camera::CalibrationGrid::make(c.camera.bed_width, c.camera.bed_height);
    const auto truth = camera_testing::pinhole_model(c.camera);
    const auto big = grid.points()[0];
    const double reach = grid.big_dot_diameter / 2 + c.diameter / 2;  // edge to edge
    const std::vector<camera_testing::Disc> discs{{{big.x - reach * 0.6, big.y - reach * 0.8}, c.diameter}};
    const auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(c.name));
    const auto shot = [&](bool burned) {
      const auto plane = camera_testing::lit_scene(truth, camera_testing::sheet_shade(grid, {}, discs, burned), 1);
      return jpeg(camera_testing::blurred_exposure(plane, truth.width, truth.height, 0.8, 3, seed + (burned ? 1 : 0)),
                  std::string("touching-") + (burned ? "after" : "before"));
    };
    Value request = request_for(grid, shot(true));
    request["before"] = Value{shot(false)};
    const Value answer = ask(request);
    ASSERT_TRUE(answer.contains("ok")) << error_of(answer);
    const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
    ASSERT_TRUE(model) << model.error();
    EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, corners_of(grid)), 0.5);
    EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, grid.points()), 0.5);
  }
}

// A magnet on the top-left dot of a square card, which a quarter turn takes
// to place 0, while the card's own corner dots are partly hidden or faint.
struct MagnetView {
  std::string name;
  Pinhole camera;
  double big_hidden = 0;     // the part of the big dot under paper
  bool medium_faint = true;  // burned at a quarter of the darkening, else half under paper
};

void PrintTo(const MagnetView& view, std::ostream* out) { *out << view.name; }

std::vector<MagnetView> magnet_views() {
  std::vector<MagnetView> list;
  for (const double bed : {300.0, 400.0}) {
    for (const double tilt : {0.0, -20.0}) {
      for (const double hidden : {0.0, 0.15, 0.35}) {
        for (const bool faint : {true, false}) {
          const std::string name = "Bed" + std::to_string(static_cast<int>(bed)) + (tilt == 0 ? "StraightDown" : "Lid20") +
                                   "BigDot" + std::to_string(static_cast<int>(hidden * 100)) + "PercentHidden" +
                                   (faint ? "MediumFaint" : "MediumHalfHidden");
          list.push_back({name, lid(tilt, 0, 0, tilt == 0 ? -0.05 : -0.15, bed, bed), hidden, faint});
        }
      }
    }
  }
  return list;
}

class MagnetOnATurnedCorner : public testing::TestWithParam<MagnetView> {};

// A 6.5 mm magnet a little off the top-left dot, in both pictures: the
// line-up is right within half a millimetre or the corner dots weren't
// found; never the card turned. With both corner dots spoiled and no
// picture before, the magnet, the big dot and the faint medium dot can
// stand for a turned card by area alone; the big dot's width under the
// paper tells it from a medium dot.
TEST_P(MagnetOnATurnedCorner, LinesUpRightOrSaysTheCornerDotsWerentFound) {
  const MagnetView& view = GetParam();
  const auto grid = camera::CalibrationGrid::make(view.camera.bed_width, view.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(view.camera);
  const auto points = grid.points();
  const std::vector<camera_testing::Disc> discs{disc_on(grid, On::top_left_dot, 6.5)};
  std::vector<Scrap> paper;
  if (view.big_hidden > 0) paper.push_back(camera_testing::hiding(points[0], grid.big_dot_diameter, view.big_hidden, {-1, 0.6}));
  std::vector<camera_testing::Faint> faint;
  if (view.medium_faint) {
    faint.push_back({grid.columns - 1, 0.25});
  } else {
    paper.push_back(camera_testing::hiding(points[grid.columns - 1], grid.medium_dot_diameter, 0.5, {-1, 0.6}));
  }
  const auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(view.name));
  const auto shot = [&](bool burned) {
    const auto plane = camera_testing::lit_scene(truth, camera_testing::sheet_shade(grid, paper, discs, burned, faint), 1);
    return jpeg(camera_testing::blurred_exposure(plane, truth.width, truth.height, 0.8, 3, seed + (burned ? 1 : 0)),
                view.name + (burned ? "-after" : "-before"));
  };
  const std::string after = shot(true);
  const std::string before = shot(false);
  for (const bool with_before : {false, true}) {
    SCOPED_TRACE(with_before ? "with a picture before" : "the card alone");
    Value request = request_for(grid, after);
    if (with_before) request["before"] = Value{before};
    const Value answer = ask(request);
    double off = -1;
    if (answer.contains("ok")) {
      const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
      ASSERT_TRUE(model) << model.error();
      off = camera_testing::worst_offset_mm(*model, truth, grid.points());
    }
    if (off >= 0) {
      EXPECT_LT(off, 0.5);
    } else {
      EXPECT_EQ(error_of(answer), camera::sentence({camera::CameraCalibrationError::Kind::no_corner_dots, 0}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SquareCards, MagnetOnATurnedCorner, testing::ValuesIn(magnet_views()),
                         [](const auto& instance) { return instance.param.name; });

// A view of the random sweep that was once lined up wrong, as it drew it.
struct SweptView {
  std::string name;
  Pinhole camera;
  double blur = 1;
  double noise = 3;
  int quality = 90;
  std::vector<camera_testing::Disc> discs;
  std::uint32_t seed = 0;  // the after picture's noise; the before picture's is the next
  std::vector<Scrap> scraps;
  bool mirrored = false;  // the camera set to mirror its picture: never lined up
};

void PrintTo(const SweptView& view, std::ostream* out) { *out << view.name; }

class SweptCameraView : public testing::TestWithParam<SweptView> {};

// From the card alone and with a picture before, the line-up is right
// within half a millimetre or a sentence says why not.
TEST_P(SweptCameraView, LinesUpRightOrSaysWhy) {
  const SweptView& view = GetParam();
  const auto grid = camera::CalibrationGrid::make(view.camera.bed_width, view.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(view.camera);
  const auto shot = [&](bool burned) {
    const auto plane = camera_testing::lit_scene(truth, camera_testing::sheet_shade(grid, view.scraps, view.discs, burned), 2);
    auto image = camera_testing::blurred_exposure(plane, truth.width, truth.height, view.blur, view.noise,
                                                  view.seed + (burned ? 0 : 1));
    if (view.mirrored) image = camera_testing::mirrored(std::move(image));
    return jpeg(image, view.name + (burned ? "-after" : "-before"), view.quality);
  };
  const std::string after = shot(true), before = shot(false);
  if (!view.mirrored) {
    expect_right_or_told_why(grid, truth, after, before);
    return;
  }
  for (const bool with_before : {false, true}) {
    SCOPED_TRACE(with_before ? "with a picture before" : "the card alone");
    Value request = request_for(grid, after);
    if (with_before) request["before"] = Value{before};
    const Value answer = ask(request);
    EXPECT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
    if (with_before) {
      // The dots lined up but for the corner dots: that is the news.
      EXPECT_EQ(error_of(answer), camera::sentence({camera::CameraCalibrationError::Kind::no_corner_dots, 0}));
    }
  }
}

const SweptView swept_views[] = {
    // A 4.1 mm disc 0.3 mm from the big dot of a square card, seen small
    // from a lid: lined up a quarter turn wrong, 508 mm off.
    {"DiscBesideTheBigDotFromALid",
     {400, 400, -16.160881447172091, -5.4588959448623324, 307.01730258413323, 450, -0.013252717220794382,
      8.781725686716998e-05, 1280, 720, 0.94243757240126791},
     1.2598370417798899, 3.3169418687310439, 80, {{{18.358655808441689, 11.533924516426918}, 4.0629891512131895}},
     562513, {}, false},
    // A mirrored picture of small dots (2.4 px), the big dot 57 % under
    // paper, with a picture before: blur swells the medium dot to most of
    // a big dot's area and leaves the hidden big dot a medium dot's, so the
    // mirror image passed for the card; the hidden dot's centre lies 1.3 mm
    // off its place.
    {"MirroredSmallDotsBigDotHidden",
     {600, 400, 4.5122699322242887, 11.407228623932372, 79.395904081290013, 450, -0.091316247744089835,
      0.0041693285510299959, 1280, 960, 0.96999999999999997},
     1.4602853198345018, 2.4070114610877633, 70, {}, 56253377,
     {{{15.00513736753962, 14.692995824665541}, 9, {-0.01673152619557006, 0.99986001821813386}}}, true},
    // The same at 2.5 px, the big dot 55 % hidden, from a lid: the hidden
    // dot's centre lies 1.4 mm off its place, but a fit that holds it bends
    // to it, the more so at a corner, and left it within a millimetre.
    {"MirroredSmallDotsBigDotHiddenDrawsTheFit",
     {500, 350, 1.9639477260108533, 21.048602822043925, 109.11872713556915, 450, -0.05582977682146411,
      0.0015584819899672456, 1280, 960, 0.96999999999999997},
     1.3414144289846983, 3.5528885615285986, 66, {}, 73182949,
     {{{15.13453406153304, 15.185189998329653}, 9, {-0.58774422515472169, -0.80904680074596169}}}, true},
    // A 2.6 mm speck touching a middle dot under a strong barrel lens: the
    // two made one blob 2.5 times a dot, its centre 1.35 mm off the dot's,
    // which pulled the lens terms and left the bed's far corner 0.87 mm off.
    {"SpeckJoinedToAMiddleDotStrongBarrel",
     {300, 200, -10.002205447961362, -16.494008548790983, 8.6498994251868364, 450, -0.2861878735407728,
      0.040951749480894681, 1920, 1080, 0.89785801802254184},
     0.79114041502831634, 3.3833066853541114, 83, {{{175.03258440905665, 73.322602003826674}, 2.6094087307594185}},
     56250445, {}, false},
    // The same on dots 2.2 px across: 0.80 mm off at a bed corner.
    {"SpeckJoinedToAMiddleDotSmallDots",
     {300, 200, 15.774785906503007, 0.50507666698359921, 96.43410499221936, 450, -0.12323422271570635,
      0.0075933368241721567, 1280, 720, 0.45309206682536018},
     0.51369770210508314, 4.6125057434066106, 79, {{{175.87772573750166, 73.914584627971806}, 2.8503830887836616}},
     56253803, {}, false},
    // A 3 mm disc touching the far corner dot, seen from a steep side: the
    // blob is a third larger than a dot and its centre 0.34 mm off, which
    // the lens terms bent to and left a bed corner 0.67 mm off.
    {"DiscJoinedToAnOrdinaryCornerDot",
     {300, 200, -13.204840446650829, -26.635377797856464, 124.89677025070542, 450, -0.054951011969407229,
      0.0015098068582309683, 1920, 1080, 0.90906062333228488},
     0.9149261256021648, 4.390564468997054, 72, {{{284.74601602783014, 184.73622722664655}, 3.0170929709316443}},
     73181207, {}, false},
    // Dots 2.2 px across in a 640 × 480 picture: the second lens term
    // followed their centres' noise to −0.11 (the lens's own is +0.006), a
    // lens that turns back inside the picture, and a bed corner came out
    // 0.78 mm off.
    {"TinyDotsBentTheLensBackInsideThePicture",
     {300, 200, 5.7719011650833396, 0.0143215340365647, 142.32768724026548, 450, -0.10507222613145696,
      0.0055200863521100135, 640, 480, 0.66297368057587569},
     0.53188777938910825, 3.2391913274776174, 83, {}, 56249641, {}, false},
    // Dots 2.4 px across under a strong barrel lens: −0.041 for a true
    // +0.029, and a bed corner 0.58 mm off.
    {"SmallDotsBentABarrelLensBack",
     {300, 200, 16.515533000114896, -5.1193271441338517, 329.04323498951373, 450, -0.24268217071066325,
      0.02944731799041975, 800, 600, 0.62400443230630998},
     0.75354153160034709, 2.1857893274945797, 78, {}, 56250623, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Views, SweptCameraView, testing::ValuesIn(swept_views),
                         [](const auto& instance) { return instance.param.name; });

class PartlyHiddenCameraView : public testing::TestWithParam<View> {};

// Half the big dot hidden can't be told from a medium dot of a mirrored
// card: the line-up holds or says the corner dots weren't found. These
// views say it.
TEST_P(PartlyHiddenCameraView, LinesUpOrSaysTheCornerDotsWerentFound) {
  const View& view = GetParam();
  const auto grid = camera::CalibrationGrid::make(view.camera.bed_width, view.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(view.camera);
  const Value answer = ask(request_for(grid, jpeg(picture_of(view, truth, grid), view.name)));
  if (answer.contains("ok")) {
    const auto model = json::read_value<camera::CameraModel>(answer["ok"]["model"]);
    ASSERT_TRUE(model) << model.error();
    EXPECT_LT(camera_testing::worst_offset_mm(*model, truth, grid.points()), 0.5);
    return;
  }
  EXPECT_EQ(error_of(answer), camera::sentence({camera::CameraCalibrationError::Kind::no_corner_dots, 0}));
}

const View partly_hidden_views[] = {
    {"BigDotHalfHidden", lid(20, 0, 270, -0.1), 0.8, 3, Hidden::nothing, 0.5},
};
INSTANTIATE_TEST_SUITE_P(Views, PartlyHiddenCameraView, testing::ValuesIn(partly_hidden_views),
                         [](const auto& instance) { return std::string(instance.param.name); });

class MirroredCameraView : public testing::TestWithParam<View> {};

// A camera set to mirror its picture shows the card's mirror image, which
// the grid's own symmetry would line up hundreds of millimetres wrong: it
// is told that the corner dots weren't found.
TEST_P(MirroredCameraView, IsNeverLinedUp) {
  const View& view = GetParam();
  const auto grid = camera::CalibrationGrid::make(view.camera.bed_width, view.camera.bed_height);
  const auto truth = camera_testing::pinhole_model(view.camera);
  const auto picture = camera_testing::mirrored(picture_of(view, truth, grid));
  const Value answer = ask(request_for(grid, jpeg(picture, std::string("mirrored-") + view.name)));
  EXPECT_EQ(error_of(answer), camera::sentence({camera::CameraCalibrationError::Kind::no_corner_dots, 0}));
}

const View mirrored_views[] = {
    {"StraightDown", lid(0, 0, 0, -0.05)},
    {"FarRow25Degrees", lid(-25, 0, 0, -0.2)},
    {"Turned90TiltedBothWays", lid(10, 10, 90, -0.1)},
    {"MediumDotHalfHidden", lid(-20, 0, 0, -0.15), 0.8, 3, Hidden::medium_half},
    // Part of the big dot hidden: by size alone, the medium dot of the card
    // seen the right way round.
    {"BigDot40PercentHidden", lid(0, 0, 0, -0.05), 0.8, 3, Hidden::nothing, 0.4},
    {"BigDot50PercentHidden", lid(0, 0, 0, -0.05), 0.8, 3, Hidden::nothing, 0.5},
    {"BigDot60PercentHidden", lid(0, 0, 0, -0.05), 0.8, 3, Hidden::nothing, 0.6},
    {"BigDot40PercentHiddenAt20Degrees", lid(-20, 0, 0, -0.15), 0.8, 3, Hidden::nothing, 0.4},
    {"BigDot50PercentHiddenAt20Degrees", lid(-20, 0, 0, -0.15), 0.8, 3, Hidden::nothing, 0.5},
    {"BigDot60PercentHiddenAt20Degrees", lid(-20, 0, 0, -0.15), 0.8, 3, Hidden::nothing, 0.6},
    // Dots 3 and 2.5 px across (4 px above), whose corner dots' areas lie closer together.
    {"BigDot40PercentHiddenDots3Px", lid(0, 0, 0, -0.05, 400, 400, 960, 540), 0.8, 3, Hidden::nothing, 0.4},
    {"BigDot50PercentHiddenDots3Px", lid(0, 0, 0, -0.05, 400, 400, 960, 540), 0.8, 3, Hidden::nothing, 0.5},
    {"BigDot60PercentHiddenDots3Px", lid(0, 0, 0, -0.05, 400, 400, 960, 540), 0.8, 3, Hidden::nothing, 0.6},
    {"BigDot40PercentHiddenDots2_5Px", lid(0, 0, 0, -0.05, 400, 400, 800, 450), 0.8, 3, Hidden::nothing, 0.4},
    {"BigDot50PercentHiddenDots2_5Px", lid(0, 0, 0, -0.05, 400, 400, 800, 450), 0.8, 3, Hidden::nothing, 0.5},
    {"BigDot60PercentHiddenDots2_5Px", lid(0, 0, 0, -0.05, 400, 400, 800, 450), 0.8, 3, Hidden::nothing, 0.6},
    {"BigDot50PercentHiddenDots3PxAt20Degrees", lid(-20, 0, 0, -0.15, 400, 400, 960, 540), 0.8, 3, Hidden::nothing, 0.5},
};
INSTANTIATE_TEST_SUITE_P(Views, MirroredCameraView, testing::ValuesIn(mirrored_views),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
