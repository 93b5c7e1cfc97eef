// Small hostile drawings through the engine's exported door, each from a
// fresh design: files that once cost seconds and gigabytes must each answer
// within about 2 s and 500 MB ("peakMB" is the process's, so run one
// benchmark a process with --benchmark_filter to read it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_support.hpp"
#include "engine_door.hpp"
#include "testsupport/pdf_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using bench_door::ask_ok;

// A DXF is pairs of lines, a group code and then its value, so both arguments must consist of
// whole pairs and end in a newline. The BLOCKS section is left out when there are no blocks.
std::string dxf_of(const std::string& entities, const std::string& blocks = "") {
  const std::string block_section = blocks.empty() ? "" : "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  return block_section + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// Blocks B0 (one line) to Bn, each holding `width` INSERTs of the one below.
std::string fan_of(int width, int levels) {
  // Only the line's end point (1, 1) is written; its start is left to the reader's default.
  std::string blocks = "0\nBLOCK\n2\nB0\n0\nLINE\n11\n1\n21\n1\n0\nENDBLK\n";
  for (int level = 1; level <= levels; ++level) {
    blocks += "0\nBLOCK\n2\nB" + std::to_string(level) + "\n";
    // No INSERT gives a position, so all copies fall on one spot. Each level multiplies the lines
    // by width: width 400 and two levels make 400 × 400 = 160,000.
    for (int i = 0; i < width; ++i) blocks += "0\nINSERT\n2\nB" + std::to_string(level - 1) + "\n";
    blocks += "0\nENDBLK\n";
  }
  // The drawing itself is a single INSERT of the top block, so the file stays small while its
  // expansion grows as width to the power of levels.
  return dxf_of("0\nINSERT\n2\nB" + std::to_string(levels) + "\n", blocks);
}

// 20^8 copies under the depth cut.
std::string insert_fan() { return fan_of(20, 10); }
// 160,000 copies of one line on one spot, all joined into chains.
std::string copies() { return fan_of(400, 2); }

std::string bulges() {
  std::string polyline = "0\nLWPOLYLINE\n8\n0\n70\n0\n";
  // The vertices go back and forth between x 0 and x 1000 at y 0. Group 42 is the bulge, where 1
  // means a half circle, so the open polyline holds 99,999 arcs of 500 radius.
  for (int i = 0; i < 100'000; ++i) polyline += "10\n" + std::to_string(i % 2 * 1000) + "\n20\n0\n42\n1\n";
  return dxf_of(polyline);
}

std::string curves() {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100' width='100mm' height='100mm'>"
                    "<path stroke='#000' d='M0 0";
  // Each curve starts and ends at the origin but swings out to y 750,000 in between, on a page 100
  // units wide. A reader that splits curves by a fixed tolerance gets very many points from each.
  for (int i = 0; i < 300'000; ++i) svg += " C1e6 1e6 -1e6 1e6 0 0";
  return svg + "'/></svg>";
}

std::string rectangles() {
  std::string content;
  // Eleven bytes repeated 3.9 million times: about 43 MB of content that deflates to a small file.
  // The single S at the end strokes them all, so they gather in one path first.
  for (int i = 0; i < 3'900'000; ++i) content += "0 0 1 1 re\n";
  return pdf_fixture::page_of(pdf_fixture::stream(pdf_fixture::deflated(content + "S"), "/Filter /FlateDecode"),
                              "/MediaBox [0 0 612 792]");
}

std::string page_tree() {
  std::string kids;
  // A million references to the same page object, matching the /Count below. The numbers in the
  // references rely on the objects being listed in order from 1.
  for (int i = 0; i < 1'000'000; ++i) kids += "3 0 R ";
  return pdf_fixture::file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count 1000000 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      pdf_fixture::stream("0 0 m 72 0 l S"),
  });
}

// The drawing written to a file once, removed at the end.
struct Drawing {
  Drawing(std::string_view name, const std::string& text)
      : path(fs::temp_directory_path() / ("morv-bench-limits-" + std::to_string(::getpid()) + "-" + std::string(name))) {
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // request names it.
    std::ofstream(path, std::ios::binary) << text;
    bytes = text.size();
  }
  ~Drawing() {
    // The overload that takes an error code does not throw on a file system error, which matters
    // in a destructor.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  fs::path path;
  std::size_t bytes = 0;
};

// The maker is a template argument so that each drawing gets its own instantiation, and with it
// its own static file. As a plain argument, all benchmarks would share the first drawing made.
template <std::string (*make)()>
void import_each_time(benchmark::State& state, std::string_view kind, std::string_view name) {
  static const Drawing file(name, make());
  const std::string request = R"({"cmd":"importDrawing","kind":")" + std::string(kind) +
                              R"(","name":"Limits","data":"file:)" + file.path.string() + R"("})";
  std::size_t answer = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each import starts from an empty design, so earlier rounds don't add to its answer, and the
    // opening is not timed.
    ask_ok(R"({"cmd":"open"})");
    state.ResumeTiming();
    answer = ask_ok(request);
  }
  state.counters["inputKB"] = double(file.bytes) / 1e3;
  state.counters["answerKB"] = double(answer) / 1e3;
  state.counters["peakMB"] = bench::peak_resident_mb();
}

void BM_DxfInsertFan(benchmark::State& state) { import_each_time<insert_fan>(state, "dxf", "fan.dxf"); }
void BM_DxfCopiesOnOneSpot(benchmark::State& state) { import_each_time<copies>(state, "dxf", "copies.dxf"); }
void BM_DxfBulges(benchmark::State& state) { import_each_time<bulges>(state, "dxf", "bulges.dxf"); }
void BM_SvgHugeCurves(benchmark::State& state) { import_each_time<curves>(state, "svg", "curves.svg"); }
void BM_PdfRectangles(benchmark::State& state) { import_each_time<rectangles>(state, "pdf", "rectangles.pdf"); }
void BM_PdfPageTree(benchmark::State& state) { import_each_time<page_tree>(state, "pdf", "pages.pdf"); }

// The number of rounds is fixed at three, as the library would otherwise choose it from the time
// taken.
BENCHMARK(BM_DxfInsertFan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DxfCopiesOnOneSpot)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DxfBulges)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SvgHugeCurves)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PdfRectangles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PdfPageTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
