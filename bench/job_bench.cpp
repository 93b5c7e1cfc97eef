#include "core/burn/job.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <variant>

namespace {

constexpr int rows = 10000;
constexpr int moves_per_row = 99;  // with the row's rapid move: a million lines

// A picture engraving as Morv writes it: scan rows of short burning moves
// with changing power, a rapid move between rows.
std::string engraving_text() {
  std::string out = "; Morv\nG21\nG90\nM4S0\n";
  for (int row = 0; row < rows; ++row) {
    out += "G0X0Y" + geom::format(row * 0.1) + "\n";
    for (int k = 1; k <= moves_per_row; ++k) {
      out += "G1X" + geom::format(k * 2.537) + "S" + std::to_string((row * 7 + k * 13) % 1000) +
             (k == 1 ? "F6000\n" : "\n");
    }
  }
  return out + "M5\nG0X0Y0\n";
}

// A drawing from another program: spaced words, both axes on every line,
// CRLF line ends and comments.
std::string drawing_text() {
  std::string out = "(drawing)\r\nG21 G90\r\nM4 S800 ; power\r\n";
  for (int row = 0; row < rows; ++row) {
    out += "G0 X" + geom::format(100 + 50 * std::cos(row)) + " Y" + geom::format(100 + 50 * std::sin(row)) +
           "\r\n";
    for (int k = 1; k <= moves_per_row; ++k) {
      const double angle = row + k * 0.01;
      out += "G1 X" + geom::format(100 + 50 * std::cos(angle)) + " Y" +
             geom::format(100 + 50 * std::sin(angle)) + " F1500\r\n";
    }
  }
  return out + "M5\r\n";
}

// What the job command does with a file: the job and its burned outline.
void jobWithOutline(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto made = job::outlined_job("File", text);
    benchmark::DoNotOptimize(std::get<job::OutlinedJob>(made).outline);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void engraving(benchmark::State& state) {
  static const std::string text = engraving_text();
  jobWithOutline(state, text);
}
BENCHMARK(engraving)->Unit(benchmark::kMillisecond);

void drawing(benchmark::State& state) {
  static const std::string text = drawing_text();
  jobWithOutline(state, text);
}
BENCHMARK(drawing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
