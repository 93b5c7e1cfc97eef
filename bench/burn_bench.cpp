/*
 * Times how long a large photo burn takes to generate, to answer as a whole command and to write
 * out as move text. Three benchmarks share one photo design; the fourth makes its own moves, so
 * its figure doesn't depend on the generator. Each loop overwrites its size variable, and the
 * counter set after the loop reports the last iteration's count or megabytes (1e6 bytes), not a
 * sum.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "large_designs.hpp"
#include "core/burn/gcode.hpp"
#include "core/session/session.hpp"
#include "core/design/shapes.hpp"
#include "interface/burn.hpp"
#include "interface/lib.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

constexpr std::uint32_t photo_width = 4096;
constexpr std::uint32_t photo_height = 3072;

// The photo on a grey-scale image layer at 0.1 mm: one cell a pixel.
const design::Design& photo_design() {
  // Built on the first call and kept for the rest of the run, so that later callers reuse the same
  // encoded picture and design.
  static const design::Design design = bench::photo_design(
      fixture::png_file(photo_width, photo_height, bench::photo_greys(photo_width, photo_height, bench::Grain::none),
                        PNG_FORMAT_GRAY),
      photo_width, photo_height, 320, 10);
  return design;
}

void BM_GeneratePhotoBurn(benchmark::State& state) {
  std::size_t moves = 0;
  for (auto _ : state) {
    const gcode::Output out = gcode::generate(photo_design(), {});
    moves = out.moves.size();
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["moves"] = double(moves);
}
BENCHMARK(BM_GeneratePhotoBurn)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole command: burn copy, generator, BurnResult and the answer's text.
void BM_PrepareBurnOfPhoto(benchmark::State& state) {
  morv_ffi::Engine engine;
  engine.session = session::open(std::nullopt, nullptr);
  // The design goes straight into the open session before the loop, so each timed command finds it
  // in place.
  engine.session->design = photo_design();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer = morv_ffi::answer(engine, R"({"cmd":"prepareBurn"})");
    bytes = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["answer_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_PrepareBurnOfPhoto)->Unit(benchmark::kMillisecond)->Iterations(3);

// The moves of the photo burn as the answer sends them.
void BM_PhotoMovesAsJson(benchmark::State& state) {
  const gcode::Output out = gcode::generate(photo_design(), {});
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = morv_ffi::moves_text(out.moves);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_MB"] = double(bytes) / 1e6;
  state.counters["moves"] = double(out.moves.size());
}
BENCHMARK(BM_PhotoMovesAsJson)->Unit(benchmark::kMillisecond)->Iterations(2);

// A million moves of a raster burn, as the answer's "moves" sends them.
void BM_MillionMovesAsJson(benchmark::State& state) {
  std::vector<toolpath::Move> moves;
  moves.reserve(1'000'000);
  // Rows of 4096 moves, 0.1 apart both ways from (10, 10). For i = 4097 both x and y are 10.1, the
  // third value is 2/7 and the fourth 6000; the varied fractions give the writer numbers of
  // differing length.
  for (int i = 0; i < 1'000'000; ++i) {
    const double x = 10 + (i % 4096) * 0.1, y = 10 + (i / 4096) * 0.1;
    moves.push_back({x, y, (i % 7) / 7.0, i % 2 ? 6000.0 : 0.0, 0});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = morv_ffi::moves_text(moves);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_MillionMovesAsJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
