#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "interface/lib.hpp"

namespace {

std::size_t ask(std::string_view request) {
  std::size_t length = 0;
  std::uint8_t* answer = morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
  morv_free(answer, length);
  return length;
}

// The largest grid a test takes, ten powers by ten speeds with labels, from
// the request to the answer's text: layout, label outlines, G-code, moves.
void BM_MaterialTestLargestGrid(benchmark::State& state) {
  ask(R"({"cmd":"open"})");
  constexpr std::string_view request =
      R"({"cmd":"materialTest","test":{"mode":"fill","powerMin":10,"powerMax":100,"powerSteps":10,)"
      R"("speedMin":500,"speedMax":5000,"speedSteps":10,"cellSize":8,"gap":2,"interval":0.1,"passes":1,)"
      R"("labels":true,"labelPower":20,"labelSpeed":1500}})";
  ask(request);  // the font database is read on first use
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ask(request);
  state.counters["answer_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_MaterialTestLargestGrid)->Unit(benchmark::kMillisecond);

void BM_MakerLibraryAnswer(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = ask(R"({"cmd":"makerLibrary"})");
  state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_MakerLibraryAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
