/*
 * Times live moves of 1,000 outline shapes, each step sent to the session as one JSON request
 * through the C interface. The design is written to a temporary file and opened, and a single view
 * of it supplies the ids, placements and revisions from which two requests are built ahead of
 * time. The timed loop sends these in turn between a beginChange and an endChange, so building the
 * requests is not part of the time, while copying each answer is.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "large_designs.hpp"
#include "core/design/design_json.hpp"
#include "core/session/session.hpp"
#include "core/session/store.hpp"
#include "interface/lib.hpp"

namespace {

constexpr int shape_count = 1'000;

std::string ask(std::string_view request) {
  std::size_t length = 0;
  std::uint8_t* answer = morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
  std::string copy(reinterpret_cast<const char*>(answer), length);
  // The answer is copied out first, because the buffer goes back through morv_free with the length
  // morv_call reported.
  morv_free(answer, length);
  return copy;
}

// A thousand closed outlines of a hundred points each, opened from a file.
void open_thousand_outlines(const std::filesystem::path& path) {
  design::Design design = session::default_design();
  for (int i = 0; i < shape_count; ++i) {
    // Forty shapes to a row, 10 apart: shape 41 lands at (10, 10), as i / 40 is divided as
    // integers before the cast.
    design.shapes.push_back(
        bench::outline_shape(i, design.layers[0].id, {double(i % 40) * 10, double(i / 40) * 10, 9, 9, 0}));
  }
  (void)store::write_atomic(path, design::to_json(design));
  ask(R"({"cmd":"open","path":)" + json::Value(path.string()).dump() + "}");
}

// One step of a drag of every shape: the placements of all 1,000 shapes and
// the revisions of every outline the caller holds, so no lines come back.
std::string drag_step(const json::Value& view, double shift) {
  json::Value request = {{"cmd", "setPlacements"}, {"live", true}};
  json::Value& placements = request["placements"] = json::Value::object();
  json::Value& known = request["known"] = json::Value::object();
  for (const json::Value& shape : view["shapes"]) {
    const std::string& id = shape["id"].get_ref<const std::string&>();
    json::Value placement = shape["placement"];
    placement["x"] = placement["x"].get<double>() + shift;
    placements[id] = std::move(placement);
    known[id] = shape["rev"];
  }
  return request.dump();
}

void BM_LiveSetPlacementsOfThousandKnownOutlines(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("morv-arrange-bench-" + std::to_string(::getpid()) + ".morv");
  open_thousand_outlines(path);
  const json::Value view = json::Value::parse(ask(R"({"cmd":"view"})"))["ok"];
  // Both shifts count from the same view, so a placement at x 10 alternates between 10.5 and 11
  // and no request repeats the one before it.
  const std::string steps[2] = {drag_step(view, 0.5), drag_step(view, 1.0)};
  ask(R"({"cmd":"beginChange"})");
  std::size_t bytes = 0;
  std::size_t turn = 0;
  for (auto _ : state) bytes += ask(steps[turn++ % 2]).size();
  ask(R"({"cmd":"endChange"})");
  ask(R"({"cmd":"open"})");
  std::filesystem::remove(path);
  state.counters["request_kB"] = double(steps[0].size()) / 1e3;
  state.counters["answer_kB"] = double(bytes) / double(state.iterations()) / 1e3;
}
BENCHMARK(BM_LiveSetPlacementsOfThousandKnownOutlines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
