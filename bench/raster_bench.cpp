/*
 * Times the stages that turn a 12-megapixel grey photo into G-code, and the hatching of a large
 * outline. The photo passes from grey_at through a PNG into a design shape, and from there into a
 * sample grid; shape and grid are statics that the benchmarks share, so each stage can be timed
 * without the ones before it. The G-code benchmark takes the shape and runs the whole generation.
 * The hatch benchmark is independent of the photo and works on a generated ring.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "bench_support.hpp"
#include "core/burn/gcode.hpp"
#include "core/burn/hatch.hpp"
#include "core/picture/picture.hpp"
#include "core/burn/raster.hpp"
#include "core/design/shapes.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

// The ring centre in grey_at, 2000 and 1500, is half of these sizes, and the 400 mm width in
// photo_shape gives ten pixels per millimetre; change them together.
constexpr std::uint32_t picture_width = 4000;
constexpr std::uint32_t picture_height = 3000;

// A photo-like grey: a diagonal gradient with rings and a fixed ripple of
// noise, so every dither mode and the grayscale runs have real work.
std::uint8_t grey_at(std::uint32_t x, std::uint32_t y) {
  const double gradient = (x + y) / double(picture_width + picture_height);
  const double rings = 0.15 * std::sin(std::hypot(x - 2000.0, y - 1500.0) / 40);
  const double noise = 0.05 * std::sin(x * 12.9898 + y * 78.233);
  const double value = 255 * (gradient * 0.7 + 0.15 + rings + noise);
  // The terms can sum to between -0.05 and 1.05 of full scale, about -13 to 268, so the value is
  // clamped before the cast, which is undefined for doubles outside a byte's range.
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// An 8-bit grey PNG, as prepared photos are.
std::vector<std::uint8_t> photo_png() {
  std::vector<std::uint8_t> greys;
  greys.reserve(std::size_t{picture_width} * picture_height);
  // Row by row from y = 0, x running fastest, to match the width and height given to png_file.
  for (std::uint32_t y = 0; y < picture_height; ++y) {
    for (std::uint32_t x = 0; x < picture_width; ++x) greys.push_back(grey_at(x, y));
  }
  return fixture::png_file(picture_width, picture_height, greys, PNG_FORMAT_GRAY);
}

// The photo 400 × 300 mm on the bed: 12 M cells at 0.1 mm, one a pixel.
const design::DesignShape& photo_shape() {
  static const design::DesignShape shape = [] {
    design::ImageSpec picture;
    picture.data = design::PictureBytes(photo_png());
    // The size is stated beside the encoded bytes and has to agree with the PNG's own.
    picture.pixel_width = picture_width;
    picture.pixel_height = picture_height;
    return design::image_shape("Photo", "image", picture, 400, 0, 0);
  }();
  return shape;
}

const raster::SampleGrid& photo_grid() {
  // Sampled with the same arguments as in sampleTwelveMillionCells, which takes its cell count
  // from here. std::get throws if sampling gave no grid.
  static const raster::SampleGrid grid = std::get<raster::SampleGrid>(raster::sample(photo_shape(), false, 0.1));
  return grid;
}

void decodePhoto(benchmark::State& state) {
  // The reference points into the static shape, so it stays valid and the loop times the decoding
  // without a copy.
  const auto& bytes = std::get<design::ImageContent>(photo_shape().content).image.data.bytes();
  for (auto _ : state) benchmark::DoNotOptimize(picture::srgb_rgba(bytes));
}
BENCHMARK(decodePhoto)->Unit(benchmark::kMillisecond);

void sampleTwelveMillionCells(benchmark::State& state) {
  const design::DesignShape& shape = photo_shape();
  for (auto _ : state) {
    raster::Sampled sampled = raster::sample(shape, false, 0.1);
    benchmark::DoNotOptimize(sampled);
  }
  // Read after the loop: if this is the grid's first use, sampling it once more falls outside the
  // timing.
  state.counters["cells"] = double(photo_grid().levels.size());
}
BENCHMARK(sampleTwelveMillionCells)->Unit(benchmark::kMillisecond);

void dither(benchmark::State& state, design::DitherMode mode) {
  // Fetched before the loop, so a first use that has to sample the grid is not counted as
  // dithering. The grid is const, which gives each iteration the same input.
  const raster::SampleGrid& grid = photo_grid();
  for (auto _ : state) {
    std::vector<float> burn = raster::dither(grid, mode);
    benchmark::DoNotOptimize(burn.data());
  }
  state.counters["cells_per_s"] =
      benchmark::Counter(double(grid.levels.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(dither, jarvis, design::DitherMode::jarvis)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dither, floydSteinberg, design::DitherMode::floydSteinberg)->Unit(benchmark::kMillisecond);

void grayscalePictureToGCode(benchmark::State& state) {
  design::Design design;
  design.bed_width = 400;
  design.bed_height = 300;
  design.full_power_s = 1000;
  design.layers.push_back(design::DesignLayer::make("Image", "#000000", design::LayerMode::image, 6000, 60));
  design.layers[0].dither = design::DitherMode::grayscale;
  design.layers[0].min_power = 10;
  design::DesignShape shape = photo_shape();
  // A shape finds its layer by id. The shared photo_shape is const and belongs to no layer of this
  // design, so a copy gets the id of the layer just made.
  shape.layer_id = design.layers[0].id;
  design.shapes.push_back(shape);
  std::size_t bytes = 0;
  std::size_t moves = 0;
  for (auto _ : state) {
    const gcode::Output out = gcode::generate(design, {});
    // Overwritten on each pass, so the counters below describe one output, not the sum of both
    // iterations.
    bytes = out.text.size();
    moves = out.moves.size();
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["gcode_MB"] = double(bytes) / 1e6;
  state.counters["moves"] = double(moves);
  // Of the whole benchmark process so far: run this one alone for its own peak.
  state.counters["peak_RSS_MB"] = bench::peak_resident_mb();
}
// A fixed count replaces the library's own search for one, which would repeat this long run.
BENCHMARK(grayscalePictureToGCode)->Unit(benchmark::kMillisecond)->Iterations(2);

// A 100,000-edge outline filling a 400 × 400 mm bed: a ring whose radius
// ripples 50 times, so each scan line crosses it many times.
hatch::Polygons rippled_ring() {
  constexpr int edges = 100'000;
  std::vector<geom::Point> points;
  points.reserve(edges);
  for (int k = 0; k < edges; ++k) {
    const double angle = 2 * std::numbers::pi * k / edges;
    // The radius runs from 121 to 199, so around the centre at 200, 200 the ring keeps within 1 to
    // 399 on both axes.
    const double radius = 160 + 39 * std::sin(50 * angle);
    // k stops one step short of the full turn, so the first point is not repeated at the end.
    points.push_back({200 + radius * std::cos(angle), 200 + radius * std::sin(angle)});
  }
  return {points};
}

void hatchHundredThousandEdges(benchmark::State& state) {
  // Built once ahead of the loop; computing 100,000 sines and cosines is not part of the hatch
  // time.
  const hatch::Polygons polygons = rippled_ring();
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::vector<hatch::Row> lines = hatch::lines(polygons, 0.1, 0);
    rows = lines.size();
    benchmark::DoNotOptimize(lines.data());
  }
  state.counters["rows"] = double(rows);
}
BENCHMARK(hatchHundredThousandEdges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
