/*
 * Builds DXF texts in memory and times dxf::read on them. Three generators feed the benchmarks:
 * ordered squares, shuffled squares with triangles, and nested blocks that must be refused. Each
 * text depends only on constants, so repeated runs parse the same bytes. main either hands over to
 * the benchmark library or runs one of three command-line modes that time a given file, print a
 * digest or write the large text out.
 */
#include "core/import/dxf.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/dxf_digest.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Without a precision, to_chars writes the shortest text that reads back as the same double, with
// a point whatever the locale. That is far shorter than 64 characters, so the buffer cannot
// overflow.
void append_number(std::string& out, double value) {
  std::array<char, 64> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::general).ptr;
  out.append(buffer.data(), end);
}

// A DXF group is two lines, the code and then its value, so each call must add exactly two
// newlines or the pairs after it shift.
void append_group(std::string& out, int code, std::string_view value) {
  out += std::to_string(code);
  out += '\n';
  out += value;
  out += '\n';
}

void append_group(std::string& out, int code, double value) {
  out += std::to_string(code);
  out += '\n';
  append_number(out, value);
  out += '\n';
}

// A LINE from (x1, y1) to (x2, y2) in a colour number.
void append_line(std::string& out, int color, const std::array<double, 4>& ends) {
  append_group(out, 0, "LINE");
  append_group(out, 62, std::to_string(color));
  append_group(out, 10, ends[0]);
  append_group(out, 20, ends[1]);
  append_group(out, 11, ends[2]);
  append_group(out, 21, ends[3]);
}

// 1,000,000 LINEs drawing 250,000 squares in eight colours, each square's
// sides out of order so that joining has work to do; about 40 MB.
// bench/dxf_compare.py writes the same file for the comparison.
std::string million_lines() {
  std::string out;
  // A record takes at most 44 bytes, since coordinates stay below 1500, so a million of them fit
  // without the string growing.
  out.reserve(48'000'000);
  append_group(out, 0, "SECTION");
  append_group(out, 2, "ENTITIES");
  for (int square = 0; square < 250'000; ++square) {
    // Squares stand 500 to a row, 3 apart and 2 wide, so neighbours never share a corner. Square
    // 501 starts at (3, 3). The row needs the integer division.
    const double x = (square % 500) * 3.0;
    const double y = (square / 500) * 3.0;
    // Bottom, top, right, left: the first two do not touch, and the left side runs against the
    // direction of the other three, so joining must also reverse a line.
    const std::array<std::array<double, 4>, 4> sides{{{x, y, x + 2, y},
                                                      {x + 2, y + 2, x, y + 2},
                                                      {x + 2, y, x + 2, y + 2},
                                                      {x, y, x, y + 2}}};
    // Colours run from 1 to 8, and the four sides of a square share one.
    for (const auto& side : sides) append_line(out, 1 + square % 8, side);
  }
  append_group(out, 0, "ENDSEC");
  append_group(out, 0, "EOF");
  return out;
}

// 250,000 squares of four LINEs with every side shuffled among all of them,
// then 20,000 LWPOLYLINE triangles: more than 1,000,000 entities and
// 2,000,000 coordinates of the file's own, which no budget counts.
std::string squares_and_triangles() {
  std::vector<std::string> sides;
  sides.reserve(1'000'000);
  for (int square = 0; square < 250'000; ++square) {
    const double x = (square % 500) * 3.0;
    const double y = (square / 500) * 3.0;
    const std::array<std::array<double, 4>, 4> corners{
        {{x, y, x + 2, y}, {x + 2, y, x + 2, y + 2}, {x + 2, y + 2, x, y + 2}, {x, y + 2, x, y}}};
    for (const auto& side : corners) {
      std::string record;
      append_line(record, 1 + square % 8, side);
      sides.push_back(std::move(record));
    }
  }
  // A fixed seed gives the same order on each run. The loop is a Fisher-Yates shuffle over a
  // linear congruential generator whose unsigned overflow wraps by design; the shift drops the low
  // bits, which repeat soonest.
  std::uint64_t state = 12345;
  for (std::size_t i = sides.size(); i > 1; --i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(sides[i - 1], sides[(state >> 33) % i]);
  }
  std::string out;
  append_group(out, 0, "SECTION");
  append_group(out, 2, "ENTITIES");
  for (const std::string& side : sides) out += side;
  for (int triangle = 0; triangle < 20'000; ++triangle) {
    const double x = (triangle % 200) * 3.0;
    // The triangles lie below the squares: the first row spans y from -3 to -1, while the squares
    // start at 0.
    const double y = -3.0 - (triangle / 200) * 3.0;
    append_group(out, 0, "LWPOLYLINE");
    // Flag 1 marks the polyline closed, so the three corners suffice without repeating the first.
    append_group(out, 70, "1");
    for (const auto& [px, py] : {std::pair{x, y}, std::pair{x + 2, y}, std::pair{x, y + 2}}) {
      append_group(out, 10, px);
      append_group(out, 20, py);
    }
  }
  append_group(out, 0, "ENDSEC");
  append_group(out, 0, "EOF");
  return out;
}

std::string block_name(int level) {
  std::string name = "L";
  name += std::to_string(level);
  return name;
}

// Ten copies of the level below at each of seven levels of a 720-point
// circle: 7.2 billion points if nothing stopped it.
std::string insert_bomb() {
  std::string out;
  append_group(out, 0, "SECTION");
  append_group(out, 2, "BLOCKS");
  append_group(out, 0, "BLOCK");
  append_group(out, 2, "L0");
  append_group(out, 0, "CIRCLE");
  append_group(out, 40, 10000.0);
  append_group(out, 0, "ENDBLK");
  // Each block refers only to the one defined just before it, so there is no cycle and the nesting
  // is finite. The single INSERT of L7 below stands for 10^7 circles, though the text holds only
  // 71 INSERTs.
  for (int level = 1; level <= 7; ++level) {
    append_group(out, 0, "BLOCK");
    append_group(out, 2, block_name(level));
    for (int copy = 0; copy < 10; ++copy) {
      append_group(out, 0, "INSERT");
      append_group(out, 2, block_name(level - 1));
      append_group(out, 10, double(copy));
    }
    append_group(out, 0, "ENDBLK");
  }
  append_group(out, 0, "ENDSEC");
  append_group(out, 0, "SECTION");
  append_group(out, 2, "ENTITIES");
  append_group(out, 0, "INSERT");
  append_group(out, 2, "L7");
  append_group(out, 0, "ENDSEC");
  append_group(out, 0, "EOF");
  return out;
}

// The text is built and copied to bytes before the loop, so only reading is timed. std::get throws
// if the reader returns an error, so a refusal cannot pass as a fast run.
void BM_read_million_lines(benchmark::State& state) {
  const std::string text = million_lines();
  const Bytes bytes(text.begin(), text.end());
  std::size_t polylines = 0;
  for (auto _ : state) {
    auto result = dxf::read(bytes, 0.05);
    polylines = std::get<import::ImportResult>(result).polylines.size();
    benchmark::DoNotOptimize(polylines);
  }
  state.counters["MB"] = double(bytes.size()) / 1e6;
  state.counters["polylines"] = double(polylines);
}
BENCHMARK(BM_read_million_lines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_read_squares_and_triangles(benchmark::State& state) {
  const std::string text = squares_and_triangles();
  const Bytes bytes(text.begin(), text.end());
  for (auto _ : state) {
    auto result = dxf::read(bytes, 0.05);
    const auto* read = std::get_if<import::ImportResult>(&result);
    // 250,000 squares plus 20,000 triangles. A square left in pieces would change the count or
    // leave an open outline. The null test must come first, as an import error yields no result to
    // look into.
    if (!read || read->polylines.size() != 270'000 ||
        !std::all_of(read->polylines.begin(), read->polylines.end(),
                     [](const design::Polyline& p) { return p.closed; })) {
      state.SkipWithError("not 270,000 closed outlines");
    }
  }
  state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_read_squares_and_triangles)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_insert_bomb_stops(benchmark::State& state) {
  const std::string text = insert_bomb();
  const Bytes bytes(text.begin(), text.end());
  for (auto _ : state) {
    auto result = dxf::read(bytes, 0.05);
    // Only tooManyPoints counts as stopped; another error is reported, and a successful read makes
    // std::get throw.
    if (std::get<import::ImportError>(result) != import::ImportError::tooManyPoints) {
      state.SkipWithError("the bomb was not stopped");
    }
  }
}
BENCHMARK(BM_insert_bomb_stops)->Unit(benchmark::kMillisecond)->Iterations(3);

int write_million_lines(const char* path) {
  // Binary mode keeps each newline a single byte, so the file matches the bytes the benchmark
  // reads.
  std::ofstream(path, std::ios::binary) << million_lines();
  return 0;
}

// Times one read of a file, with loading kept outside the clock. A refused file prints 0 polylines
// and gives exit status 1, so a caller can tell it from a drawing without outlines.
int read_one(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto started = std::chrono::steady_clock::now();
  auto result = dxf::read(bytes, 0.05);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto* read = std::get_if<import::ImportResult>(&result);
  std::printf("seconds %.6f polylines %zu\n", seconds, read ? read->polylines.size() : 0);
  return read ? 0 : 1;
}

// The digest line of the large file's answer, for the tests' recorded digests.
int digest_million_lines() {
  const std::string text = million_lines();
  const Bytes bytes(text.begin(), text.end());
  std::printf("bench/million-lines\t%s\n", dxf_digest::of(dxf::read(bytes, 0.05)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // These modes are matched before the library sees the arguments. A mode given the wrong number
  // of arguments falls through to the benchmarks.
  if (argc == 3 && std::strcmp(argv[1], "--read-file") == 0) return read_one(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--digest-million-lines") == 0) return digest_million_lines();
  if (argc == 3 && std::strcmp(argv[1], "--write-million-lines") == 0) {
    return write_million_lines(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
