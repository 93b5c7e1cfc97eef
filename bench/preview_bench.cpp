/*
 * Times preview::render on two generated toolpaths of about a million moves each, one like an
 * engraved photo and one of circle outlines. The move lists are built before the timed loop and
 * passed in by reference, so just the rendering is measured. The engraving is rendered a second
 * time with travel moves drawn, to show what those add.
 */
#include "core/burn/preview.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using toolpath::Move;

// The generators below use fixed coordinates that fit this bed, so a smaller one needs them
// changed too.
constexpr double bed_width = 400, bed_height = 300;

// A 4096 × 3072 picture: 20 px/mm asked, capped by the largest side.
preview::Options options() {
  preview::Options o;
  o.pixels_per_mm = 20;
  return o;
}

// A photo engraved in rows 0.1 mm apart, the power changing every 1.2 mm,
// with a travel move between rows: about a million moves.
std::vector<Move> engraving() {
  std::vector<Move> moves;
  const int rows = 3000, steps = 332;
  for (int r = 0; r < rows; ++r) {
    const double y = 0.05 + r * 0.1;
    const bool forward = r % 2 == 0;
    // Rows alternate in direction: a forward row ends at 1.0 + 332 × 1.2 = 399.4, where the next
    // one starts, so the travel between them is just the 0.1 mm step in y. With its travel move a
    // row is 333 moves, 999,000 in total.
    moves.push_back({forward ? 1.0 : 399.4, y, 0, 0, 0});
    for (int i = 1; i <= steps; ++i) {
      const double x = forward ? 1.0 + i * 1.2 : 399.4 - i * 1.2;
      // The product of sine and cosine stays within -1 to 1, which keeps the power within 0 to 1.
      const double power = 0.5 + 0.5 * std::sin(x * 0.05) * std::cos(y * 0.07);
      moves.push_back({x, y, power, 6000, 0});
    }
  }
  return moves;
}

// A thousand circles of a thousand pieces each, burned as outlines.
std::vector<Move> outlines() {
  std::vector<Move> moves;
  for (int c = 0; c < 1000; ++c) {
    // Forty columns by 25 rows: the last centre is at 390.5, 272, so with the radius of 4 the
    // circles reach 394.5 and 276.
    const double cx = 20 + (c % 40) * 9.5, cy = 20 + (c / 40) * 10.5, radius = 4;
    moves.push_back({cx + radius, cy, 0, 0, 0});
    // Counts from 1 because the travel move already stands at angle 0; i = 1000 comes back to it
    // and closes the circle.
    for (int i = 1; i <= 1000; ++i) {
      const double a = i * 2 * std::numbers::pi / 1000;
      moves.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a), 1, 600, 1});
    }
  }
  return moves;
}

void run(benchmark::State& state, const std::vector<Move>& moves) {
  const preview::Options o = options();
  for (auto _ : state) {
    auto picture = preview::render(moves, bed_width, bed_height, o);
    benchmark::DoNotOptimize(picture);
  }
  state.counters["moves"] = double(moves.size());
}

void renderEngraving(benchmark::State& state) { run(state, engraving()); }
BENCHMARK(renderEngraving)->Unit(benchmark::kMillisecond);

void renderOutlines(benchmark::State& state) { run(state, outlines()); }
BENCHMARK(renderOutlines)->Unit(benchmark::kMillisecond);

// Has its own loop because run takes its options from options(), without draw_travel set.
void renderWithTravel(benchmark::State& state) {
  const std::vector<Move> moves = engraving();
  preview::Options o = options();
  o.draw_travel = true;
  for (auto _ : state) {
    auto picture = preview::render(moves, bed_width, bed_height, o);
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(renderWithTravel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
