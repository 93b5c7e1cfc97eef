// The largest answer the engine writes: "prepareBurn" of a 16 M-cell grey-scale
// photo through the exported door, against the G-code generator alone.
//
// Each benchmark reports the process's peak resident memory, so run each in a
// process of its own:
//   morv_bench_door_burn --benchmark_filter=BM_GenerateBigPhoto
//   morv_bench_door_burn --benchmark_filter=BM_PrepareBurnThroughTheDoor
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "core/burn/gcode.hpp"
#include "core/design/design_json.hpp"
#include "core/design/shapes.hpp"
#include "interface/lib.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

constexpr std::uint32_t photo_side = 4096;  // 16.8 M cells at one cell a pixel

// A grey gradient with rings and a photo's grain, so that nearly every cell
// burns at a power of its own.
std::vector<std::uint8_t> photo_png() {
  std::vector<std::uint8_t> greys;
  greys.reserve(std::size_t{photo_side} * photo_side);
  for (std::uint32_t y = 0; y < photo_side; ++y) {
    for (std::uint32_t x = 0; x < photo_side; ++x) {
      const double gradient = (x + y) / double(2 * photo_side);
      const double rings = 0.15 * std::sin(std::hypot(x - 2048.0, y - 2048.0) / 40);
      const std::uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
      const double grain = double(hash % 17) - 8;
      const double value = 255 * (gradient * 0.7 + 0.15 + rings) + grain;
      greys.push_back(static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value));
    }
  }
  return fixture::png_file(photo_side, photo_side, greys, PNG_FORMAT_GRAY);
}

// The photo 409.6 mm square on a grey-scale image layer at 0.1 mm.
design::Design photo_design() {
  design::Design made;
  made.bed_width = 420;
  made.bed_height = 420;
  made.full_power_s = 1000;
  made.layers.push_back(design::DesignLayer::make("Image", "#000000", design::LayerMode::image, 6000, 60));
  made.layers[0].dither = design::DitherMode::grayscale;
  made.layers[0].min_power = 10;
  design::ImageSpec picture;
  picture.data = design::PictureBytes(photo_png());
  picture.pixel_width = photo_side;
  picture.pixel_height = photo_side;
  made.shapes.push_back(design::image_shape("Photo", made.layers[0].id, picture, 409.6, 0, 0));
  return made;
}

double peak_resident_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

std::string door(std::string_view request) {
  std::size_t length = 0;
  std::uint8_t* answer = morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
  std::string text(reinterpret_cast<const char*>(answer), std::min<std::size_t>(length, 64));
  morv_free(answer, length);
  return text;
}

void BM_GenerateBigPhoto(benchmark::State& state) {
  const design::Design design = photo_design();
  state.counters["setup_peak_MB"] = peak_resident_mb();
  std::size_t moves = 0;
  for (auto _ : state) {
    const gcode::Output out = gcode::generate(design, {});
    moves = out.moves.size();
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["moves"] = double(moves);
  state.counters["peak_MB"] = peak_resident_mb();
}
BENCHMARK(BM_GenerateBigPhoto)->Unit(benchmark::kMillisecond)->Iterations(2);

// The design is opened from a file, as the application opens it; the answer
// is handed back at once, as the application copies it out and frees it.
void BM_PrepareBurnThroughTheDoor(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "morv-door-burn-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path file = std::filesystem::path(folder) / "photo.morv";
  {
    std::ofstream out(file, std::ios::binary);
    out << design::to_json(photo_design());
  }
  const std::string opened = door(R"({"cmd":"open","path":")" + file.string() + R"("})");
  if (!opened.starts_with(R"({"ok")")) {
    state.SkipWithError(("open refused: " + opened).c_str());
    return;
  }
  state.counters["setup_peak_MB"] = peak_resident_mb();
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    const std::string_view request = R"({"cmd":"prepareBurn"})";
    std::size_t length = 0;
    std::uint8_t* answer =
        morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
    answer_bytes = length;
    benchmark::DoNotOptimize(answer);
    morv_free(answer, length);
  }
  state.counters["answer_MB"] = double(answer_bytes) / 1e6;
  state.counters["peak_MB"] = peak_resident_mb();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PrepareBurnThroughTheDoor)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
