/*
 * Times the camera code on made-up pictures and dots: finding dots in one frame or a pair,
 * decoding a JPEG, and fitting a camera model. A known model is projected over a calibration grid
 * to give the dots, which are either painted into a frame for the finders or handed straight to
 * the fit. Inputs are made before each timed loop, so the loops measure the camera calls alone.
 * The fits also report whether they ended in a model, since a quick refusal would otherwise pass
 * for a quick fit.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <variant>
#include <vector>

#include "core/picture/camera/detect.hpp"
#include "core/picture/camera/fit.hpp"
#include "core/picture/camera/grid.hpp"
#include "core/picture/camera/pictures.hpp"
#include "encode_jpeg.hpp"
#include "testsupport/camera_testing.hpp"
#include "testsupport/tilted_camera.hpp"

namespace {

// A slightly tilted camera over a bed, centred on the picture.
camera::CameraModel view(double bed_width, double bed_height, std::uint64_t width,
                         std::uint64_t height) {
  // Pixels per mm, with the tighter side of the bed filling 85 % of the picture. A 400 × 400 bed
  // in 3840 × 2160 gives 0.85 × min(9.6, 5.4) = 4.59.
  const double scale = 0.85 * std::min(width / bed_width, height / bed_height);
  const double g = 2e-5, h = -1e-5;
  // The perspective divisor at the bed's centre, 1.002 for a 400 × 400 bed. The offsets below are
  // multiplied by it so that the division cancels it and the bed's centre lands on the picture's
  // centre. The negative scale in the second row turns bed y upward against picture rows that
  // count downward.
  const double w0 = 1 + g * bed_width / 2 + h * bed_height / 2;
  camera::CameraModel model;
  model.homography = {scale, 0, width / 2.0 * w0 - scale * bed_width / 2, 0, -scale,
                      height / 2.0 * w0 + scale * bed_height / 2, g, h, 1};
  model.k1 = -0.02;
  model.k2 = 0.002;
  model.width = width;
  model.height = height;
  return model;
}

// The dots where the model sees them, sized at `scale` pixels per mm.
std::vector<camera::Blob> seen(const camera::CalibrationGrid& grid, const camera::CameraModel& model,
                               double scale) {
  return camera_testing::dots_seen(grid, model, [scale](geom::Point, double radius_mm) {
    // The area follows from the radius alone and ignores the dot's place, which suits the slight
    // tilt here: a 1 mm radius at 4.59 pixels per mm gives about 66 square pixels.
    const double r = radius_mm * scale;
    return std::numbers::pi * r * r;
  });
}

// The 400 mm card in a 3840 × 2160 frame: dark discs on a light card.
const camera::GrayImage& card_frame(bool burned) {
  static const auto make = [](bool dots) {
    const auto grid = camera::CalibrationGrid::make(400, 400);
    const auto model = view(400, 400, 3840, 2160);
    camera::GrayImage image{std::vector<std::uint8_t>(3840 * 2160, 210), 3840, 2160};
    if (!dots) return image;
    for (const auto& blob : seen(grid, model, model.homography[0])) {
      // Turns the blob's area back into a radius. The box around it is a pixel wider on each side,
      // so rounding can't cut the disc, and the test on pixel centres decides what is painted.
      // Pixels are written without clipping, so the dots must lie inside the frame; the 85 % fill
      // leaves that margin.
      const double r = std::sqrt(blob.size / std::numbers::pi);
      for (long y = std::lround(blob.y - r) - 1; y <= std::lround(blob.y + r) + 1; ++y) {
        for (long x = std::lround(blob.x - r) - 1; x <= std::lround(blob.x + r) + 1; ++x) {
          if (std::hypot(x + 0.5 - blob.x, y + 0.5 - blob.y) <= r) image.pixels[y * 3840 + x] = 40;
        }
      }
    }
    return image;
  };
  // Both frames are made on the first call, whichever is asked for, and the references handed out
  // stay valid until the program ends.
  static const camera::GrayImage before = make(false);
  static const camera::GrayImage after = make(true);
  return burned ? after : before;
}

void dots_on_card(benchmark::State& state) {
  const auto& frame = card_frame(true);
  for (auto _ : state) benchmark::DoNotOptimize(camera::dots_on_card(frame));
}
BENCHMARK(dots_on_card)->Unit(benchmark::kMillisecond);

void dots_before_after(benchmark::State& state) {
  const auto& before = card_frame(false);
  const auto& after = card_frame(true);
  for (auto _ : state) benchmark::DoNotOptimize(camera::dots(before, after, 28));
}
BENCHMARK(dots_before_after)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> halved_jpeg(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  // A camera-like scene: smooth light with fine texture, not noise.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // A slow wave of up to 20 grey levels either way. Red and green add it to a ramp across or
      // down the picture with opposite signs, and blue adds a 0 to 7 pattern that changes from
      // pixel to pixel.
      const double ripple = 20 * std::sin(x * 0.05) * std::cos(y * 0.07);
      std::uint8_t* p = rgb.data() + (std::size_t{y} * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(std::clamp(120 + 80.0 * x / width + ripple, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(100 + 90.0 * y / height - ripple, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(90 + ripple + ((x ^ y) & 7), 0.0, 255.0));
    }
  }
  return bench_jpeg::encode(rgb, width, height, 85, true);
}

void decode_camera_jpeg(benchmark::State& state) {
  const auto file = halved_jpeg(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(camera::decode_jpeg(file));
}
BENCHMARK(decode_camera_jpeg)->Unit(benchmark::kMillisecond);

void calibrate(benchmark::State& state) {
  const double width = static_cast<double>(state.range(0));
  const double height = static_cast<double>(state.range(1));
  const auto grid = camera::CalibrationGrid::make(width, height);
  const auto model = view(width, height, 3840, 2160);
  const auto dots = seen(grid, model, model.homography[0]);
  bool lined_up = false;
  for (auto _ : state) {
    const auto result = camera::calibrate(grid, dots, 3840, 2160, std::nullopt, [] { return 0.0; });
    // The result holds either a model or a refusal; the counter shows 1 only when the last run
    // gave a model.
    lined_up = std::holds_alternative<camera::CameraModel>(result);
    benchmark::DoNotOptimize(result);
  }
  state.counters["lined_up"] = lined_up ? 1 : 0;
}
BENCHMARK(calibrate)->Args({400, 400})->Args({1500, 1000})->Unit(benchmark::kMillisecond);

// The fit on a camera some 8° off straight down, the card turned by the
// argument's quarter turns; the dots' areas as its wide lens shows them.
void calibrate_tilted(benchmark::State& state) {
  const auto grid = camera::CalibrationGrid::make(400, 400);
  const auto model = fixture::tilted_view(static_cast<int>(state.range(0)));
  const auto dots = camera_testing::seen_in_perspective(grid, model);
  bool lined_up = false;
  for (auto _ : state) {
    // The picture size comes from the model itself, so it stays matched to the dots if the tilted
    // view changes.
    const auto result = camera::calibrate(grid, dots, model.width, model.height, std::nullopt, [] { return 0.0; });
    lined_up = std::holds_alternative<camera::CameraModel>(result);
    benchmark::DoNotOptimize(result);
  }
  state.counters["lined_up"] = lined_up ? 1 : 0;
}
BENCHMARK(calibrate_tilted)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
