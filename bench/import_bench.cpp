// Importing the large SVG drawing through the engine's exported door (file
// read, reader, layers per colour, one undo step, the whole view with every
// outline written), against the SVG reader alone on the same bytes.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/svg.hpp"
#include "engine_door.hpp"
#include "many_paths.hpp"

namespace {

namespace fs = std::filesystem;

using bench_door::ask_ok;

struct Drawing {
  Drawing() : path(fs::temp_directory_path() / ("morv-bench-import-" + std::to_string(::getpid()) + ".svg")) {
    const std::string text = bench_svg::many_paths();
    bytes.assign(text.begin(), text.end());
    std::ofstream(path, std::ios::binary) << text;
  }
  ~Drawing() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  fs::path path;
  std::vector<std::uint8_t> bytes;
};

const Drawing& drawing() {
  static const Drawing made;
  return made;
}

void BM_ReadManyPathsAlone(benchmark::State& state) {
  const Drawing& file = drawing();
  for (auto _ : state) {
    auto result = svg::read(file.bytes, 0.05);
    benchmark::DoNotOptimize(result);
  }
  state.counters["inputMB"] = double(file.bytes.size()) / 1e6;
}
BENCHMARK(BM_ReadManyPathsAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ImportManyPathsThroughTheDoor(benchmark::State& state) {
  const Drawing& file = drawing();
  const std::string request =
      R"({"cmd":"importDrawing","kind":"svg","name":"Many","data":"file:)" + file.path.string() + R"("})";
  std::size_t answer = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ask_ok(R"({"cmd":"open"})");  // a fresh design, kept in memory only
    state.ResumeTiming();
    answer = ask_ok(request);
  }
  state.counters["answerMB"] = double(answer) / 1e6;
}
BENCHMARK(BM_ImportManyPathsThroughTheDoor)->Unit(benchmark::kMillisecond)->Iterations(5);

// The two above in turn, one of each per iteration, so that both see the
// same load on a shared machine: "ratio" is the import's time over the
// reader's (thread CPU time).
double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void BM_ImportOverReaderInTurn(benchmark::State& state) {
  const Drawing& file = drawing();
  const std::string request =
      R"({"cmd":"importDrawing","kind":"svg","name":"Many","data":"file:)" + file.path.string() + R"("})";
  double reading = 0, importing = 0;
  for (auto _ : state) {
    double start = thread_seconds();
    auto result = svg::read(file.bytes, 0.05);
    benchmark::DoNotOptimize(result);
    reading += thread_seconds() - start;
    state.PauseTiming();
    result = {};
    ask_ok(R"({"cmd":"open"})");
    state.ResumeTiming();
    start = thread_seconds();
    ask_ok(request);
    importing += thread_seconds() - start;
  }
  state.counters["readerMs"] = 1e3 * reading / double(state.iterations());
  state.counters["importMs"] = 1e3 * importing / double(state.iterations());
  state.counters["ratio"] = importing / reading;
}
BENCHMARK(BM_ImportOverReaderInTurn)->Unit(benchmark::kMillisecond)->Iterations(10);

// The view alone after the import, every outline written: the part of the
// import's answer that is not reading.
void BM_ViewOfManyPaths(benchmark::State& state) {
  const Drawing& file = drawing();
  ask_ok(R"({"cmd":"open"})");
  ask_ok(R"({"cmd":"importDrawing","kind":"svg","name":"Many","data":"file:)" + file.path.string() + R"("})");
  std::size_t answer = 0;
  for (auto _ : state) answer = ask_ok(R"({"cmd":"view"})");
  state.counters["answerMB"] = double(answer) / 1e6;
}
BENCHMARK(BM_ViewOfManyPaths)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
