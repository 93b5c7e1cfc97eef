#include "core/design/combine.hpp"
#include "core/design/shapes.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace {

// A wavy ring of `count` points round (cx, cy), so no two edges are parallel.
design::Polyline wavy_ring(double cx, double cy, std::size_t count) {
  design::Polyline ring{{}, true, std::nullopt};
  ring.points.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const double a = static_cast<double>(k) * 2 * std::numbers::pi / static_cast<double>(count);
    const double r = 50 + 2 * std::sin(40 * a);
    ring.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return ring;
}

// Two overlapping shapes of 10,000 points each combined into one.
void combineUnionOfTwoLargeShapes(benchmark::State& state) {
  design::Design base;
  base.bed_width = 400;
  base.bed_height = 300;
  base.shapes.push_back(*design::vector_shape("A", "L", {wavy_ring(150, 150, 10'000)}));
  base.shapes.push_back(*design::vector_shape("B", "L", {wavy_ring(210, 150, 10'000)}));
  const std::vector<std::string> ids{base.shapes[0].id, base.shapes[1].id};
  for (auto _ : state) {
    state.PauseTiming();
    design::Design design = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(design::combine(design, ids, offset::Op::unite));
  }
}
BENCHMARK(combineUnionOfTwoLargeShapes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
