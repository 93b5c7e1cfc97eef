/*
 * Times svg::read at a tolerance of 0.05 on inputs built in memory and on an installed set of SVG
 * files, and offers two command-line modes that bypass the benchmark library. Each benchmark
 * prepares its input before its timing loop, so building or loading it isn't counted. The three
 * stress reads keep their last result and pass it to report, which turns it into counters once
 * timing has ended. main tests for the two modes before the library sees the arguments.
 */
#include "core/import/svg.hpp"

#include "bench_support.hpp"
#include "many_paths.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes as_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One d attribute of 1,000,000 half-circle arcs of 2 mm.
std::string million_arcs() {
  // The viewBox gives one unit per millimetre. Each arc has radius 1 and moves 2 to the right, so
  // the chord equals the diameter and the arc is exactly a half circle. The sweep flag alternates
  // between 0 and 1, which makes the path a wave instead of a row of equal bumps.
  std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='100mm' "
                     "viewBox='0 0 100 100'><path stroke='red' d='M 0 50";
  for (int i = 0; i < 1'000'000; ++i) text += i % 2 ? " a 1 1 0 0 1 2 0" : " a 1 1 0 0 0 2 0";
  text += "'/></svg>";
  return text;
}

// 1 MB of references to a 10 kB entity: 10 GB if it were expanded.
std::string expansion_bomb() {
  std::string text = "<!DOCTYPE svg [<!ENTITY e '" + std::string(10'000, 'x') + "'>]><svg><desc>";
  while (text.size() < 1'000'000) text += "&e;";
  // The rect is an ordinary shape, so a reader that merely skipped the desc would return a result,
  // and refuseExpansionBomb would notice.
  text += "</desc><rect width='1' height='1'/></svg>";
  return text;
}

void report(benchmark::State& state, const std::variant<import::ImportResult, import::ImportError>& result,
            std::size_t bytes) {
  // Both stay zero when the read ended in an error, so a failed read shows up as 0 polylines and 0
  // points.
  std::size_t points = 0, lines = 0;
  if (const auto* read = std::get_if<import::ImportResult>(&result)) {
    lines = read->polylines.size();
    for (const auto& line : read->polylines) points += line.points.size();
  }
  state.counters["polylines"] = double(lines);
  state.counters["points"] = double(points);
  // Decimal megabytes: a file of 2,500,000 bytes is shown as 2.5.
  state.counters["inputMB"] = double(bytes) / 1e6;
  state.counters["peakMiB"] = bench::peak_resident_mb();
}

void readManyPaths(benchmark::State& state) {
  const Bytes file = as_bytes(bench_svg::many_paths());
  std::variant<import::ImportResult, import::ImportError> result;
  for (auto _ : state) {
    // The variant lives outside the loop so that the last result is left for report. From the
    // second iteration on, this assignment also frees the previous result within the measured
    // time.
    result = svg::read(file, 0.05);
    benchmark::DoNotOptimize(result);
  }
  report(state, result, file.size());
}
// The fixed count replaces the library's own choice, which would repeat the read until a minimum
// time had passed.
BENCHMARK(readManyPaths)->Unit(benchmark::kMillisecond)->Iterations(3);

void readMillionArcs(benchmark::State& state) {
  const Bytes file = as_bytes(million_arcs());
  std::variant<import::ImportResult, import::ImportError> result;
  for (auto _ : state) {
    result = svg::read(file, 0.05);
    benchmark::DoNotOptimize(result);
  }
  report(state, result, file.size());
}
BENCHMARK(readMillionArcs)->Unit(benchmark::kMillisecond)->Iterations(3);

// 200,000 cubic curves a kilometre across: 500 points each at 0.05 mm would
// be 100 million points; the reader coarsens to stay within its bound.
void readHugeCurves(benchmark::State& state) {
  std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='10mm' height='10mm' "
                     "viewBox='0 0 10 10'><path stroke='red' d='M 0 0";
  // One unit is a millimetre here too, so 1e6 is a kilometre. The first curve starts and ends at 0
  // 0; after it, odd curves run to 1e6 0 and even ones come back, so the path never drifts away
  // however many curves are added.
  for (int i = 0; i < 200'000; ++i) text += i % 2 ? " C 0 1e6 1e6 1e6 1e6 0" : " C 1e6 -1e6 0 -1e6 0 0";
  text += "'/></svg>";
  const Bytes file = as_bytes(text);
  std::variant<import::ImportResult, import::ImportError> result;
  for (auto _ : state) {
    result = svg::read(file, 0.05);
    benchmark::DoNotOptimize(result);
  }
  report(state, result, file.size());
}
BENCHMARK(readHugeCurves)->Unit(benchmark::kMillisecond)->Iterations(1);

void refuseExpansionBomb(benchmark::State& state) {
  const Bytes file = as_bytes(expansion_bomb());
  for (auto _ : state) {
    auto result = svg::read(file, 0.05);
    // Refusal is the expected outcome; a successful read marks the run as failed.
    if (!std::holds_alternative<import::ImportError>(result)) state.SkipWithError("the bomb was read");
    benchmark::DoNotOptimize(result);
  }
  state.counters["inputMB"] = double(file.size()) / 1e6;
}
BENCHMARK(refuseExpansionBomb)->Unit(benchmark::kMillisecond);

// The bytes are taken unchanged, without newline translation. A path that can't be opened gives an
// empty vector, not an error.
Bytes file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every SVG file of Debian's librsvg2-tests; the slowest one is the figure.
void readCorpus(benchmark::State& state) {
  const std::filesystem::path corpus = "/usr/libexec/installed-tests/RSVG/fixtures";
  std::vector<Bytes> files;
  // Iterating over a missing directory would throw; this test lets that case reach the skip below
  // instead.
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
      // The match is exact, so names ending in .SVG or .svgz are left out.
      if (entry.path().extension() == ".svg") files.push_back(file_bytes(entry.path()));
    }
  }
  if (files.empty()) {
    state.SkipWithError("librsvg2-tests is not installed");
    return;
  }
  // One iteration reads the whole corpus, while this keeps the longest single read over all files
  // and iterations of the run.
  double slowest = 0;
  for (auto _ : state) {
    for (const Bytes& file : files) {
      const auto started = std::chrono::steady_clock::now();
      auto result = svg::read(file, 0.05);
      benchmark::DoNotOptimize(result);
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
  }
  state.counters["files"] = double(files.size());
  state.counters["slowestMs"] = slowest * 1000;
}
BENCHMARK(readCorpus)->Unit(benchmark::kMillisecond);

// `--read-file PATH`: one timed read of a file, for bench/svg_compare.py.
int read_one(const char* path) {
  const Bytes file = file_bytes(path);
  const auto started = std::chrono::steady_clock::now();
  const auto result = svg::read(file, 0.05);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::size_t lines = 0;
  if (const auto* read = std::get_if<import::ImportResult>(&result)) lines = read->polylines.size();
  // 128 characters are enough: the labels take 8 + 11 + 9 = 28, three doubles in shortest form at
  // most 24 each, and the newline one, 101 in all.
  std::array<char, 128> out{};
  char* end = out.data();
  // The list is built after the read, so the peak includes it. Whole numbers print without a
  // decimal point: 3 polylines gives "polylines 3".
  for (const auto& [label, value] : {std::pair{"seconds ", seconds}, {" polylines ", double(lines)},
                                     {" peakMiB ", bench::peak_resident_mb()}}) {
    end = std::copy_n(label, std::strlen(label), end);
    end = std::to_chars(end, out.data() + out.size(), value).ptr;
  }
  *end++ = '\n';
  std::fwrite(out.data(), 1, static_cast<std::size_t>(end - out.data()), stdout);
  return 0;
}

// `--write-many-paths PATH`: the file readManyPaths reads.
int write_many_paths(const char* path) {
  std::ofstream(path, std::ios::binary) << bench_svg::many_paths();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both modes need exactly one path after the flag; with any other number of arguments the
  // command line goes to the benchmark library.
  if (argc == 3 && std::strcmp(argv[1], "--read-file") == 0) return read_one(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--write-many-paths") == 0) return write_many_paths(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
