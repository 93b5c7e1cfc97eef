/*
 * Times what an answer costs on its way through the engine's interface: writing the view of a
 * large session, starting a change on a design full of pictures, and a small request sent whole
 * through morv_call. Both view benchmarks share one session builder and one timed loop, and differ
 * only in the map of known revisions they pass in. Sessions and maps are built before the loops
 * start, so their cost stays out of the figures.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "large_designs.hpp"
#include "core/session/session.hpp"
#include "interface/lib.hpp"
#include "interface/revision.hpp"
#include "interface/view.hpp"

namespace {

constexpr int shape_count = 10'000;

// Ten thousand closed outlines of a hundred points each, like a large import.
session::Session large_session() {
  session::Session s = session::open(std::nullopt, nullptr);
  const std::string layer = s.design.layers[0].id;
  for (int i = 0; i < shape_count; ++i) {
    // The division i / 100 is on integers, so it gives the row: shape 250 lands at x 200, y 8.
    // Boxes of 3.7 on a pitch of 4 leave 0.3 between neighbours.
    s.design.shapes.push_back(
        bench::outline_shape(i, layer, {double(i % 100) * 4, double(i / 100) * 4, 3.7, 3.7, double(i % 360)}));
  }
  return s;
}

// Writing the view into a new answer buffer, as every command does.
void view_round(benchmark::State& state, const session::Session& s, const json::Value& known) {
  // Summed over all rounds, as SetBytesProcessed wants a total; the answer_MB counter divides it
  // back to one answer.
  std::size_t bytes = 0;
  for (auto _ : state) {
    json::Buffer text;
    json::BufferWriter out(text, json::Form::answer);
    morv_ffi::write_view(out, s, known, json::Value());
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["answer_MB"] = double(bytes) / double(state.iterations()) / 1e6;
}

void BM_ViewEveryOutlineKnown(benchmark::State& state) {
  const session::Session s = large_session();
  json::Value known = json::Value::object();
  // The revisions come from the same session that is then viewed, so each shape has an up-to-date
  // entry.
  for (const auto& shape : s.design.shapes) known[shape.id] = morv_ffi::revision_text(shape);
  view_round(state, s, known);
}
BENCHMARK(BM_ViewEveryOutlineKnown)->Unit(benchmark::kMillisecond);

void BM_ViewWithAllLines(benchmark::State& state) {
  const session::Session s = large_session();
  // An empty value in place of the map names no known revision.
  view_round(state, s, json::Value());
}
BENCHMARK(BM_ViewWithAllLines)->Unit(benchmark::kMillisecond);

// A change snapshots the design; pictures are shared, not copied.
void BM_BeginChangeWith50MBOfPictures(benchmark::State& state) {
  session::Session s = session::open(std::nullopt, nullptr);
  for (int i = 0; i < 10; ++i) {
    design::DesignShape photo;
    photo.id = "PHOTO-" + std::to_string(i);
    photo.layer_id = s.design.layers[3].id;
    // Ten pictures of 5,000,000 bytes each make the 50 MB, at one byte for each of the 2000 × 2500
    // pixels.
    photo.content = design::ImageContent{{design::PictureBytes(std::vector<std::uint8_t>(5'000'000, 7)), 2000, 2500, {}}};
    s.design.shapes.push_back(std::move(photo));
  }
  for (auto _ : state) {
    session::begin_change(s);
    state.PauseTiming();
    // Emptied each round so that snapshots don't pile up over the iterations, with the timer
    // paused so that freeing them isn't counted.
    s.undo.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BeginChangeWith50MBOfPictures)->Unit(benchmark::kMicrosecond);

void BM_CallViewOnEmptyDesign(benchmark::State& state) {
  const auto ask = [](std::string_view request) {
    std::size_t length = 0;
    std::uint8_t* answer = morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
    morv_free(answer, length);
    return length;
  };
  // Opens the design that the view requests below answer from, as they name none themselves.
  ask(R"({"cmd":"open"})");
  std::size_t bytes = 0;
  for (auto _ : state) bytes += ask(R"({"cmd":"view"})");
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_CallViewOnEmptyDesign)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
