// Text in the installed fonts: a paragraph's outlines, characters no face
// has, and the font database's scan and look-ups.
#include <benchmark/benchmark.h>

#include <string>

#include "core/base/unicode.hpp"
#include "core/import/text.hpp"

namespace {

// The sentence is 94 characters long with its closing space, so 1000 characters take 11 copies
// (1034) cut back to 1000. It is plain ASCII, so the cut can't split a character.
std::string paragraph(std::size_t characters) {
  const std::string words =
      "Names, serial numbers and labels burn in the user's installed fonts, along a line or a curve. ";
  std::string out;
  while (out.size() < characters) out += words;
  out.resize(characters);
  return out;
}

// The outline benchmarks share this face and size, so they differ in their string and in the
// database they use, not in the font asked for.
design::TextSettings text_settings(std::string string) {
  design::TextSettings out;
  out.string = std::move(string);
  out.font_name = "DejaVuSans";
  out.size = 5;
  return out;
}

// Unassigned code points: no installed face maps them.
std::string missing_characters() {
  // All 20 code points lie below U+0800 and take two bytes each in UTF-8, which makes a string of
  // 40 bytes.
  std::string out;
  for (const char32_t c : {0x0378, 0x0379, 0x0380, 0x0381, 0x0382, 0x0383, 0x038B, 0x038D, 0x03A2, 0x0530,
                           0x0557, 0x0558, 0x058B, 0x058C, 0x0590, 0x05C8, 0x05C9, 0x05CA, 0x05CB, 0x05CC}) {
    unicode::append_utf8(out, c);
  }
  return out;
}

void BM_ParagraphOutline(benchmark::State& state) {
  const design::TextSettings text = text_settings(paragraph(1000));
  text::outline(text, std::nullopt);  // the database and the coverage it reads, once
  for (auto _ : state) benchmark::DoNotOptimize(text::outline(text, std::nullopt));
}
BENCHMARK(BM_ParagraphOutline)->Unit(benchmark::kMillisecond);

void BM_MissingCharacters(benchmark::State& state) {
  const design::TextSettings text = text_settings(missing_characters());
  // This untimed call keeps the cost of a first look out of the loop; the next benchmark measures
  // that cost.
  text::outline(text, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(text::outline(text, std::nullopt));
}
BENCHMARK(BM_MissingCharacters)->Unit(benchmark::kMillisecond);

// The same, each time in a fresh database: every face's coverage is read.
void BM_MissingCharactersFirstTime(benchmark::State& state) {
  // The face list is fetched once, so the loop times building a database from known faces and
  // outlining in it, but not the search for the fonts.
  const std::vector<text::FaceRecord> faces = text::database().faces();
  const design::TextSettings text = text_settings(missing_characters());
  for (auto _ : state) {
    const text::Database fonts(faces);
    benchmark::DoNotOptimize(text::outline_in(fonts, text, std::nullopt));
  }
  state.counters["faces"] = static_cast<double>(faces.size());
}
BENCHMARK(BM_MissingCharactersFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DatabaseFirstBuild(benchmark::State& state) {
  // Scans anew in each iteration, where the other benchmarks go through text::database().
  for (auto _ : state) benchmark::DoNotOptimize(text::Database::scan_system());
}
BENCHMARK(BM_DatabaseFirstBuild)->Unit(benchmark::kMillisecond);

void BM_FontLookups(benchmark::State& state) {
  text::database();
  // One iteration makes three look-ups, so the reported time is their sum.
  for (auto _ : state) {
    benchmark::DoNotOptimize(text::font_name("DejaVu Sans"));
    benchmark::DoNotOptimize(text::family("LiberationSans-Bold"));
    benchmark::DoNotOptimize(text::resolve("NoSuchFace"));
  }
}
BENCHMARK(BM_FontLookups)->Unit(benchmark::kMicrosecond);

void BM_Families(benchmark::State& state) {
  text::database();
  for (auto _ : state) benchmark::DoNotOptimize(text::families());
}
BENCHMARK(BM_Families)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
