/*
 * Times geom::format on a coordinate that grows each round, so successive calls get different
 * numbers.
 */
#include "core/design/geom.hpp"

#include <benchmark/benchmark.h>

namespace {

void formatCoordinates(benchmark::State& state) {
  double value = 123.4567;
  for (auto _ : state) {
    benchmark::DoNotOptimize(geom::format(value));
    value += 0.0137;
  }
}
BENCHMARK(formatCoordinates);

}  // namespace

BENCHMARK_MAIN();
