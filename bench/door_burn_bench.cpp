// The largest answer the engine writes: "prepareBurn" of a 16 M-cell grey-scale
// photo through the exported door, against the G-code generator alone.
//
// Each benchmark reports the process's peak resident memory, so run each in a
// process of its own:
//   morv_bench_door_burn --benchmark_filter=BM_GenerateBigPhoto
//   morv_bench_door_burn --benchmark_filter=BM_PrepareBurnThroughTheDoor
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "bench_support.hpp"
#include "large_designs.hpp"
#include "core/burn/gcode.hpp"
#include "core/design/design_json.hpp"
#include "core/design/shapes.hpp"
#include "interface/lib.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

constexpr std::uint32_t photo_side = 4096;  // 16.8 M cells at one cell a pixel

// The photo 409.6 mm square with a photo's grain, so that nearly every cell
// burns at a power of its own, on a grey-scale image layer at 0.1 mm.
design::Design photo_design() {
  return bench::photo_design(
      fixture::png_file(photo_side, photo_side, bench::photo_greys(photo_side, photo_side, bench::Grain::photo),
                        PNG_FORMAT_GRAY),
      photo_side, photo_side, 420, 10);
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
  state.counters["setup_peak_MB"] = bench::peak_resident_mb();
  std::size_t moves = 0;
  for (auto _ : state) {
    const gcode::Output out = gcode::generate(design, {});
    moves = out.moves.size();
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["moves"] = double(moves);
  state.counters["peak_MB"] = bench::peak_resident_mb();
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
  state.counters["setup_peak_MB"] = bench::peak_resident_mb();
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
  state.counters["peak_MB"] = bench::peak_resident_mb();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PrepareBurnThroughTheDoor)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
