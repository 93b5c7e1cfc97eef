#include "core/design/path.hpp"

#include <benchmark/benchmark.h>

namespace {

// 100,000 cubic pieces of about 5 mm, each bowed like a glyph's curve.
path::Path curves() {
  path::Path p;
  p.move_to({0, 0});
  for (int i = 0; i < 100'000; ++i) {
    const double x = (i % 1000) * 5.0, y = (i / 1000) * 5.0;
    if (i % 1000 == 0) p.move_to({x, y});
    p.cubic_to({x + 1, y + 2}, {x + 4, y - 2}, {x + 5, y});
  }
  return p;
}

void flattenCurves(benchmark::State& state) {
  const path::Path p = curves();
  const double tolerance = state.range(0) / 1000.0;
  std::size_t points = 0;
  for (auto _ : state) {
    const auto lines = path::flatten(p, tolerance);
    points = 0;
    for (const auto& line : lines) points += line.points.size();
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = double(points);
}
// Tolerance in thousandths of a millimetre.
BENCHMARK(flattenCurves)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
