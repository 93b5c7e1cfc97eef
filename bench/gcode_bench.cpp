/*
 * Times the path from outlines to G-code, whole and in parts: a full line layer through
 * gcode::generate, then the cut order, the cut width offset and the writing of moves on their own.
 * The first three work on the same grid of rings, so their times can be set against each other.
 * The last makes up its own moves and needs no design.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "core/burn/cut.hpp"
#include "core/burn/gcode.hpp"
#include "core/burn/gcode_writer.hpp"
#include "core/burn/offset.hpp"
#include "core/design/shapes.hpp"

namespace {

using design::Polyline;

// `count` closed 24-point rings of 3 mm diameter on a 4 mm grid, listed
// in a shuffled order so the cut order has real work to do.
std::vector<Polyline> rings(std::size_t count) {
  // The smallest square grid that holds them all: 10,000 rings give a side of 100, and 1250 give
  // 36 with the last rows left short.
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  std::vector<Polyline> outlines;
  outlines.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    // Visits each index once as long as count is not a multiple of 7919. With 10,000 rings, n = 2
    // gives 15,838 % 10,000 = 5838, which is column 38, row 58, centred at (154, 234).
    const std::size_t i = (n * 7919) % count;  // 7919 is prime: a fixed shuffle
    const double cx = 2 + 4.0 * static_cast<double>(i % side);
    const double cy = 2 + 4.0 * static_cast<double>(i / side);
    Polyline ring;
    ring.closed = true;
    for (int k = 0; k < 24; ++k) {
      const double angle = 2 * std::numbers::pi * k / 24;
      ring.points.push_back({cx + 1.5 * std::cos(angle), cy + 1.5 * std::sin(angle)});
    }
    outlines.push_back(std::move(ring));
  }
  return outlines;
}

void lineLayerOfTenThousandOutlines(benchmark::State& state) {
  design::Design design;
  // The last of 100 columns is centred at 398 and reaches 399.5, so the whole grid just fits a bed
  // of 400.
  design.bed_width = 400;
  design.bed_height = 400;
  design.full_power_s = 1000;
  design.layers.push_back(design::DesignLayer::make("Cut", "#000000", design::LayerMode::line, 300, 100));
  // The same offset that cutWidthOffset times alone.
  design.layers[0].morv_offset = 0.1;
  design.shapes.push_back(*design::vector_shape("Grid", design.layers[0].id, rings(10'000)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const gcode::Output out = gcode::generate(design, {});
    // Overwritten, not summed: the counter gives the size of one program.
    bytes = out.text.size();
    benchmark::DoNotOptimize(out.text.data());
  }
  state.counters["gcode_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(lineLayerOfTenThousandOutlines)->Unit(benchmark::kMillisecond);

void cut_order(benchmark::State& state) {
  const std::vector<Polyline> outlines = rings(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cut::optimise(outlines, {0, 0}));
  state.SetComplexityN(state.range(0));
}
// Range keeps both ends and fills in powers of two: 1250, 2048, 4096, 8192 and 10,000 rings.
// Complexity fits a growth curve to these, using the N set above.
BENCHMARK(cut_order)->RangeMultiplier(2)->Range(1250, 10'000)->Unit(benchmark::kMillisecond)->Complexity();

void cutWidthOffset(benchmark::State& state) {
  const std::vector<Polyline> outlines = rings(10'000);
  for (auto _ : state) benchmark::DoNotOptimize(offset::morv_compensated(outlines, 0.1));
}
BENCHMARK(cutWidthOffset)->Unit(benchmark::kMillisecond);

void writeMillionMoves(benchmark::State& state) {
  std::vector<toolpath::Move> moves;
  moves.reserve(1'000'000);
  for (std::size_t i = 0; i < 1'000'000; ++i) {
    const double t = static_cast<double>(i);
    // Every fiftieth move is a travel with zeros in its last three values, which leaves 980,000
    // burning moves in the million. The sine and cosine keep both axes between 10 and 190.
    const bool travel = i % 50 == 0;
    moves.push_back({100 + 90 * std::sin(t * 0.001), 100 + 90 * std::cos(t * 0.0013),
                     travel ? 0.0 : 0.6, travel ? 0.0 : 1200.0, static_cast<std::uint8_t>(!travel)});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    gcode::Lines lines;
    lines.reserve(moves.size() * 24);
    // Text and emitter are made anew each round, so no round starts from what the one before left
    // behind.
    gcode::Emitter emitter({1000, {0, 0}});
    emitter.emit(moves, lines);
    bytes = lines.text().size();
    benchmark::DoNotOptimize(lines.text().data());
  }
  // The moves never change, so the last round's size stands for each round.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["gcode_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(writeMillionMoves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
