// The camera line-up and underlay commands: the bed rectifier, the flattened
// live frame through morv_call, the material finder and the line-up fit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/model.hpp"
#include "core/picture/camera/rectifier.hpp"
#include "core/picture/finder.hpp"
#include "interface/lib.hpp"
#include "encode_jpeg.hpp"
#include "testsupport/homography.hpp"

namespace {

constexpr std::uint32_t frame_width = 1920, frame_height = 1080;

// A slightly tilted camera over a 400 × 400 mm bed, a little barrel distortion.
camera::CameraModel view() {
  // 0.85 × min(4.8, 2.7) = 2.295 pixels per mm, so the bed's 400 mm cover 918 of the 1080 rows.
  const double scale = 0.85 * std::min(frame_width / 400.0, frame_height / 400.0);
  const double g = 2e-5, h = -1e-5;
  // The perspective divisor at the bed's centre (200, 200), here 1.002. With it in the offsets
  // that point lands on (960, 540): the first row gives 459 + 502.92 = 961.92, and 961.92 / 1.002
  // = 960.
  const double w0 = 1 + g * 200 + h * 200;
  camera::CameraModel model;
  model.homography = {scale, 0, frame_width / 2.0 * w0 - scale * 200, 0, -scale,
                      frame_height / 2.0 * w0 + scale * 200, g, h, 1};
  model.k1 = -0.02;
  model.k2 = 0.002;
  model.width = frame_width;
  model.height = frame_height;
  model.calibrated_at = 788918400;
  return model;
}

// The frame the camera sees of a bed shaded by `shade` (bed mm to grey),
// through the homography alone, as a 4:2:2 JPEG.
std::vector<std::uint8_t> frame(const std::function<double(double, double)>& shade) {
  // Binding the reference to a member of the returned model keeps the whole temporary alive until
  // the function ends.
  const auto& H = view().homography;
  const auto inv = fixture::inverse_homography(H);
  std::vector<std::uint8_t> rgb(std::size_t{frame_width} * frame_height * 3);
  for (std::uint32_t v = 0; v < frame_height; ++v) {
    for (std::uint32_t u = 0; u < frame_width; ++u) {
      const double x = u + 0.5, y = v + 0.5;
      // Works backward from each pixel's centre to its place on the bed, so no pixel is left
      // unfilled. The picture is wider than the bed, so `shade` is also asked for places outside 0
      // to 400 mm and must answer for them.
      const double w = inv[6] * x + inv[7] * y + inv[8];
      const double grey = shade((inv[0] * x + inv[1] * y + inv[2]) / w, (inv[3] * x + inv[4] * y + inv[5]) / w) +
                          ((u * 7 + v * 13) % 5);
      std::uint8_t* p = rgb.data() + (std::size_t{v} * frame_width + u) * 3;
      // The added pattern of 0 to 4 can carry a bright shade past 255, and converting an
      // out-of-range double to a byte is undefined, hence the clamp.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::clamp(grey, 0.0, 255.0));
    }
  }
  return bench_jpeg::encode(rgb, frame_width, frame_height, 90, true);
}

std::string base64(const std::vector<std::uint8_t>& bytes) { return json::base64_encode(bytes); }

void rectifier_new(benchmark::State& state) {
  const auto model = view();
  for (auto _ : state) benchmark::DoNotOptimize(camera::BedRectifier::make(model, 400, 400, 3, 0));
}
BENCHMARK(rectifier_new)->Unit(benchmark::kMillisecond);

void rectify(benchmark::State& state) {
  // Made once outside the loop, so this measures applying the rectifier, while `rectifier_new`
  // measures making it.
  const auto rectifier = camera::BedRectifier::make(view(), 400, 400, 3, 0);
  finder::RGBAImage picture;
  picture.width = frame_width;
  picture.height = frame_height;
  picture.pixels.assign(std::size_t{frame_width} * frame_height * 4, 128);
  for (auto _ : state) benchmark::DoNotOptimize(rectifier.rectify(picture));
}
BENCHMARK(rectify)->Unit(benchmark::kMillisecond);

// One live frame through the exports, the rectifier already built: decoding,
// the copy and the 7.7 MB answer.
void flatten_bed_cached(benchmark::State& state) {
  const std::string request = json::Value{{"cmd", "flattenBed"}, {"model", camera::write(view())}, {"width", 400},
                                          {"height", 400}, {"jpeg", base64(frame([](double x, double y) {
                                             return 120 + 60 * std::sin(x * 0.1) * std::cos(y * 0.1);
                                           }))}}
                                  .dump();
  const auto ask = [&] {
    std::size_t length = 0;
    std::uint8_t* answer = morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
    // An answer that begins {"ok" has 'o' at index 2, where {"error" has 'e'. The length is tested
    // first so that a short answer is never indexed, and the result is read before the buffer goes
    // back through `morv_free` with the length it came with.
    const bool ok = length > 6 && answer[2] == 'o';
    morv_free(answer, length);
    return ok;
  };
  // This first call, outside the timing, leaves the rectifier built for the timed ones. If it is
  // refused, `SkipWithError` keeps the loop from running and reports the error instead of a time.
  if (!ask()) state.SkipWithError("flattenBed refused");
  for (auto _ : state) benchmark::DoNotOptimize(ask());
}
BENCHMARK(flatten_bed_cached)->Unit(benchmark::kMillisecond);

void find_material(benchmark::State& state) {
  // The bare bed stays between 80 and 100, well below the 225 of the material laid on it.
  const auto bed = [](double x, double y) { return 90 + 10 * std::sin(x * 0.3 + y * 0.02); };
  const std::string request =
      json::Value{{"cmd", "findMaterial"}, {"model", camera::write(view())}, {"width", 400}, {"height", 400},
                  {"empty", base64(frame(bed))},
                  {"now", base64(frame([&](double x, double y) {
                     // A bright rectangle of 200 × 150 mm in the middle of the bed: x from 100 to
                     // 300, y from 125 to 275.
                     return std::abs(x - 200) <= 100 && std::abs(y - 200) <= 75 ? 225 : bed(x, y);
                   }))}}
          .dump();
  morv_ffi::Engine engine;
  // `rfind` from position 0 can match only at the start, so this asks whether the answer begins
  // with a found label. A refusal or an empty find skips the benchmark, as the time of either
  // would mislead.
  if (morv_ffi::answer(engine, request).rfind(R"({"ok":{"label":)", 0) != 0) state.SkipWithError("nothing found");
  for (auto _ : state) benchmark::DoNotOptimize(morv_ffi::answer(engine, request));
}
BENCHMARK(find_material)->Unit(benchmark::kMillisecond);

// Lines the camera up from `request` on each run, once it has been seen to
// give a model.
void line_up(benchmark::State& state, const std::string& request) {
  // One engine serves the checking call and all the timed ones. When the first answer isn't a
  // model, its opening 200 characters become the error shown.
  morv_ffi::Engine engine;
  const std::string first = morv_ffi::answer(engine, request);
  if (first.rfind(R"({"ok":{"model":)", 0) != 0) state.SkipWithError(first.substr(0, 200).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(morv_ffi::answer(engine, request));
}

void calibrate_camera(benchmark::State& state) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto points = grid.points();
  const double spacing_x = grid.column_spacing(), spacing_y = grid.row_spacing();
  const auto card = [&](bool burned) {
    // Copies the dot places and spacings but refers to `grid`, so the shade must not outlive this
    // function; here it is used up while the request is built.
    return [=, &grid](double x, double y) {
      if (!burned) return 210.0;
      // Rounds to the nearest column and row, so 2.4 spacings past the margin is column 2. Only
      // that one dot is then tested, which needs each dot's radius to stay under half a spacing.
      // Indices off the card are turned away before the cast to an unsigned place.
      const long i = std::lround((x - grid.margin) / spacing_x), j = std::lround((y - grid.margin) / spacing_y);
      if (i < 0 || j < 0 || i >= static_cast<long>(grid.columns) || j >= static_cast<long>(grid.rows)) return 210.0;
      const std::size_t place = static_cast<std::size_t>(j) * grid.columns + static_cast<std::size_t>(i);
      // Places count along the rows: the first is the big dot, the end of the first row the medium
      // one, the rest ordinary.
      const double d = place == 0 ? grid.big_dot_diameter
                       : place == grid.columns - 1 ? grid.medium_dot_diameter
                                                   : grid.dot_diameter;
      return std::hypot(x - points[place].x, y - points[place].y) <= d / 2 ? 40.0 : 210.0;
    };
  };
  const std::string request =
      json::Value{{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400},
                  {"before", {base64(frame(card(false)))}}, {"after", {base64(frame(card(true)))}}}
          .dump();
  line_up(state, request);
}
BENCHMARK(calibrate_camera)->Unit(benchmark::kMillisecond);

// A lid camera some 25° off straight down from behind the bed, a barrel
// lens: the card's big–medium row lies on the far side, its rows close up
// from 110 px apart at the near edge to 70 px at the far one.
camera::CameraModel lid_view() {
  // Pairs each bed corner in mm with its pixel before the lens bends it. The edge at y = 0 is 920
  // px wide and the one at y = 400 is 1360 px, so y = 0 is the far side; bed x runs from right to
  // left.
  auto h = *camera::homography_through(
      {{{{0, 0}, {1420, 150}}, {{400, 0}, {500, 150}}, {{400, 400}, {280, 1010}}, {{0, 400}, {1640, 1010}}}});
  camera::CameraModel model;
  model.homography.assign(h.begin(), h.begin() + 8);
  model.homography.push_back(1);
  // At one half-width from the centre these terms give 1 − 0.15 + 0.011 = 0.861, drawing a point
  // 960 px out in to about 827 px.
  model.k1 = -0.15;
  model.k2 = 0.011;
  model.width = frame_width;
  model.height = frame_height;
  return model;
}

// The burned card as the lid camera sees it, as a 4:2:2 JPEG.
std::vector<std::uint8_t> lid_frame() {
  const auto model = lid_view();
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto points = grid.points();
  const auto& H = model.homography;
  const auto inv = fixture::inverse_homography(H);
  // The lens radius is measured in half picture widths on both axes, so a corner lies at about
  // 1.15.
  const double cx = frame_width / 2.0, cy = frame_height / 2.0, s = frame_width / 2.0;
  std::vector<std::uint8_t> rgb(std::size_t{frame_width} * frame_height * 3);
  for (std::uint32_t v = 0; v < frame_height; ++v) {
    for (std::uint32_t u = 0; u < frame_width; ++u) {
      // Undo the lens by Newton steps on the radius.
      const double dx = (u + 0.5 - cx) / s, dy = (v + 0.5 - cy) / s, rd = std::hypot(dx, dy);
      // Solves r(1 + k1 r² + k2 r⁴) = rd, starting from the bent radius. For rd = 0.861 the steps
      // run 0.861, about 0.991, then nearly 1. With this lens the divisor stays above zero for
      // every r, as 0.45² is less than 4 × 0.055; other lens values need that checked again.
      double r = rd;
      for (int step = 0; step < 6; ++step) {
        const double r2 = r * r;
        r -= (r * (1 + model.k1 * r2 + model.k2 * r2 * r2) - rd) / (1 + 3 * model.k1 * r2 + 5 * model.k2 * r2 * r2);
      }
      // Keeps 0 / 0 out for a pixel centre exactly on the lens centre, which can happen only when
      // both frame sides are odd.
      const double ratio = rd > 0 ? r / rd : 1;
      const double x = cx + dx * ratio * s, y = cy + dy * ratio * s;
      const double w = inv[6] * x + inv[7] * y + inv[8];
      const double bx = (inv[0] * x + inv[1] * y + inv[2]) / w, by = (inv[3] * x + inv[4] * y + inv[5]) / w;
      double grey = bx < 0 || by < 0 || bx > 400 || by > 400 ? 90 : 210;
      const long i = std::lround((bx - grid.margin) / grid.column_spacing());
      const long j = std::lround((by - grid.margin) / grid.row_spacing());
      // Only pixels on the card, at 210, are tested for dots; the surroundings at 90 stay as they
      // are.
      if (grey > 100 && i >= 0 && j >= 0 && i < static_cast<long>(grid.columns) && j < static_cast<long>(grid.rows)) {
        const std::size_t place = static_cast<std::size_t>(j) * grid.columns + static_cast<std::size_t>(i);
        const double d = place == 0 ? grid.big_dot_diameter
                         : place == grid.columns - 1 ? grid.medium_dot_diameter
                                                     : grid.dot_diameter;
        if (std::hypot(bx - points[place].x, by - points[place].y) <= d / 2) grey = 40;
      }
      std::uint8_t* p = rgb.data() + (std::size_t{v} * frame_width + u) * 3;
      // The brightest value is 210 + 4 = 214, so no clamp is needed here, unlike in `frame`.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(grey + ((u * 7 + v * 13) % 5));
    }
  }
  return bench_jpeg::encode(rgb, frame_width, frame_height, 90, true);
}

// The line-up from one picture of the card by the lid camera.
void calibrate_camera_tilted(benchmark::State& state) {
  // There is no "before" picture in this request, so the dots must be found from the burned card
  // alone.
  const std::string request =
      json::Value{{"cmd", "calibrateCamera"}, {"width", 400}, {"height", 400}, {"after", {base64(lid_frame())}}}
          .dump();
  line_up(state, request);
}
BENCHMARK(calibrate_camera_tilted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
