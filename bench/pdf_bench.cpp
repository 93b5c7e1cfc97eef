/*
 * Times pdf::read on five PDF files generated in memory, each built to strain the reader in a
 * different way. A builder writes page content as text, pdf_fixture wraps it into a file, and
 * read_file loops over the read. Each benchmark also states whether the file must yield an import
 * result, so a changed answer shows up as an error instead of a misleading time.
 */
#include "core/import/pdf.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "testsupport/pdf_fixture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A page of 1,000,000 path operators: 200,000 squares of m, l, l, l, h, a
// stroke after every ten, deflated as writers store it.
Bytes million_operators() {
  std::string content;
  content.reserve(30'000'000);
  for (int square = 0; square < 200'000; ++square) {
    const std::string x = std::to_string(square % 500);
    const std::string y = std::to_string(square / 500);
    content += x + " " + y + " m 1 0 l 1 1 l 0 1 l h\n";
    // Two squares make ten operators, so a stroke follows each odd one: 200,000 × 5 plus 100,000
    // strokes is 1,100,000 operators.
    if (square % 2 == 1) content += "S\n";
  }
  return pdf_fixture::bytes(pdf_fixture::page_of(
      pdf_fixture::stream(pdf_fixture::deflated(content), "/Filter /FlateDecode"), "/MediaBox [0 0 612 792]"));
}

// Forms that draw the next one ten times, eight deep below the page.
Bytes fan_out(const std::string& drawing) {
  // The page and the form both name object 5 as /F, so each level entered multiplies the work by
  // ten: depth 1 is entered once, depth 2 ten times, depth 8 ten million times.
  std::string tenfold;
  for (int i = 0; i < 10; ++i) tenfold += "/F Do " + drawing + " ";
  return pdf_fixture::bytes(pdf_fixture::page(
      "/F Do", "/MediaBox [0 0 612 792] /Resources << /XObject << /F 5 0 R >> >>", "",
      {pdf_fixture::stream(tenfold, "/Subtype /Form /Resources << /XObject << /F 5 0 R >> >>")}));
}

// 1 GiB of zeros, deflated twice.
Bytes decoded_bomb() {
  // The filter array below must name FlateDecode once for each deflate pass here.
  const std::string twice = pdf_fixture::deflated(pdf_fixture::deflated_zeros(std::size_t(1) << 30));
  return pdf_fixture::bytes(pdf_fixture::page_of(
      pdf_fixture::stream(twice, "/Filter [/FlateDecode /FlateDecode]"), "/MediaBox [0 0 612 792]"));
}

// Ten million q operators, then as many Q, then a line.
Bytes deep_states() {
  std::string content;
  content.reserve(40'000'000);
  for (int i = 0; i < 10'000'000; ++i) content += "q ";
  for (int i = 0; i < 10'000'000; ++i) content += "Q ";
  content += "0 0 m 72 0 l S";
  return pdf_fixture::bytes(pdf_fixture::page_of(
      pdf_fixture::stream(pdf_fixture::deflated(content), "/Filter /FlateDecode"), "/MediaBox [0 0 612 792]"));
}

void read_file(benchmark::State& state, const Bytes& file, bool readable) {
  for (auto _ : state) {
    const auto result = pdf::read(file, 0.05);
    // The check sits inside the timed loop but costs next to nothing; after SkipWithError the loop
    // must be left, hence the return.
    if (std::holds_alternative<import::ImportResult>(result) != readable) {
      state.SkipWithError("unexpected answer");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_MillionPathOperators(benchmark::State& state) {
  // Static, because the library may call this function several times to settle the iteration
  // count; the file is built once, before timing starts.
  static const Bytes file = million_operators();
  read_file(state, file, true);
}
BENCHMARK(BM_MillionPathOperators)->Unit(benchmark::kMillisecond);

void BM_FormFanOutOfDoOperators(benchmark::State& state) {
  static const Bytes file = fan_out("");
  read_file(state, file, false);
}
BENCHMARK(BM_FormFanOutOfDoOperators)->Unit(benchmark::kMillisecond);

void BM_FormFanOutOfCurves(benchmark::State& state) {
  static const Bytes file = fan_out("0 0 m 0 1000 1000 1000 1000 0 c S");
  read_file(state, file, false);
}
BENCHMARK(BM_FormFanOutOfCurves)->Unit(benchmark::kMillisecond);

void BM_HugeDecodedStream(benchmark::State& state) {
  static const Bytes file = decoded_bomb();
  read_file(state, file, false);
}
BENCHMARK(BM_HugeDecodedStream)->Unit(benchmark::kMillisecond);

void BM_DeepStateNesting(benchmark::State& state) {
  static const Bytes file = deep_states();
  read_file(state, file, true);
}
BENCHMARK(BM_DeepStateNesting)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
