// Edits of a large design through the engine's door, with and without a
// design file: what the command costs the caller, the file's save included
// as far as it runs on the command's thread (the saver's own write is waited
// for outside the timing). And the memory undo steps take.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/design/design_json.hpp"
#include "core/design/shapes.hpp"
#include "interface/lib.hpp"
#include "interface/revision.hpp"
#include "large_designs.hpp"

namespace {

namespace fs = std::filesystem;

// A drawing of `paths` open ten-segment zigzags, as a large SVG import gives.
design::DesignShape zigzags(const std::string& id, const std::string& layer, int paths, int points) {
  design::VectorContent content;
  content.polylines.reserve(static_cast<std::size_t>(paths));
  for (int i = 0; i < paths; ++i) {
    design::Polyline line;
    const double x = (i % 1000) * 0.31, y = (i / 1000) * 0.47;
    for (int j = 0; j < points; ++j) line.points.push_back({x + j * 0.025, y + (j % 2) * 0.15});
    content.polylines.push_back(std::move(line));
  }
  design::DesignShape shape;
  shape.id = id;
  shape.name = "Drawing";
  shape.layer_id = layer;
  shape.local_size = {310, 235};
  shape.placement = {10, 10, 310, 235, 0};
  shape.content = std::move(content);
  return shape;
}

double resident_mb() {
  // What was freed goes back to the system first, so that only what is held counts.
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// An engine of its own on a design, with or without a design file; requests
// carry every shape's revision, as the application sends them.
class Editing {
 public:
  Editing(design::Design design, bool with_file) {
    if (with_file) {
      path_ = fs::temp_directory_path() / ("morv-session-bench-" + std::to_string(::getpid()) + ".morv");
      (void)store::write_atomic(path_, design::to_json(design));
      ask(R"({"cmd":"open","path":)" + json::Value(path_.string()).dump() + "}");
    } else {
      ask(R"({"cmd":"open"})");
      engine_.session->design = std::move(design);
    }
    known_ = json::Value::object();
    for (const auto& shape : engine_.session->design.shapes) known_[shape.id] = morv_ffi::revision_text(shape);
  }
  ~Editing() {
    engine_.saver.wait_idle();
    if (!path_.empty()) fs::remove(path_);
  }

  void ask(std::string_view request) {
    const std::string answer = morv_ffi::answer(engine_, request);
    if (!answer.starts_with(R"({"ok":)")) {
      std::fputs(("the engine refused a benchmark request: " + answer + "\n").c_str(), stderr);
      std::abort();
    }
  }
  void command(json::Value request) {
    request["known"] = known_;
    ask(request.dump());
  }
  void idle() { engine_.saver.wait_idle(); }
  morv_ffi::Engine& engine() { return engine_; }

 private:
  morv_ffi::Engine engine_;
  fs::path path_;
  json::Value known_;
};

design::Design two_large_drawings() {
  design::Design design = session::default_design();
  for (const char* id : {"A", "B"}) design.shapes.push_back(zigzags(id, design.layers[0].id, 50'000, 11));
  return design;
}

void moved(Editing& editing, double dx) {
  editing.command({{"cmd", "beginChange"}});
  editing.command({{"cmd", "move"}, {"dx", dx}, {"dy", 0}});
  editing.command({{"cmd", "endChange"}});
}

void BM_UndoOfTwoLargeDrawings(benchmark::State& state) {
  Editing editing(two_large_drawings(), state.range(0) != 0);
  editing.command({{"cmd", "select"}, {"id", "A"}});
  for (auto _ : state) {
    state.PauseTiming();
    moved(editing, 1);
    editing.idle();
    state.ResumeTiming();
    editing.command({{"cmd", "undo"}});
    state.PauseTiming();
    editing.idle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UndoOfTwoLargeDrawings)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MoveAndEndChangeOfTwoLargeDrawings(benchmark::State& state) {
  Editing editing(two_large_drawings(), state.range(0) != 0);
  editing.command({{"cmd", "select"}, {"id", "A"}});
  double dx = 1;
  for (auto _ : state) {
    moved(editing, dx = -dx);
    state.PauseTiming();
    editing.idle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MoveAndEndChangeOfTwoLargeDrawings)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DuplicateOfALargeDrawing(benchmark::State& state) {
  Editing editing(two_large_drawings(), state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    editing.command({{"cmd", "select"}, {"id", "A"}});
    state.ResumeTiming();
    editing.command({{"cmd", "duplicate"}});
    state.PauseTiming();
    editing.idle();
    editing.command({{"cmd", "undo"}});
    editing.idle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DuplicateOfALargeDrawing)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 3,000 outlines of 200 points (about 5.3 MB as a file): the resident memory
// opening it adds, and what 100 move steps of one shape add on top.
void BM_MemoryOfHundredMoveSteps(benchmark::State& state) {
  for (auto _ : state) {
    const double start = resident_mb();
    design::Design design = session::default_design();
    for (int i = 0; i < 3'000; ++i) {
      design::Polyline line;
      for (int j = 0; j < 200; ++j) line.points.push_back({j * 0.5, double(j % 2)});
      design::DesignShape shape;
      shape.id = "S" + std::to_string(i);
      shape.name = "Drawing";
      shape.layer_id = design.layers[0].id;
      shape.local_size = {100, 1};
      shape.content = design::VectorContent{{std::move(line)}};
      shape.placement = {double(i % 60) * 6, double(i / 60) * 6, 5, 5, 0};
      design.shapes.push_back(std::move(shape));
    }
    const std::string file = design::to_json(design);
    design = {};
    const fs::path path = fs::temp_directory_path() / ("morv-memory-bench-" + std::to_string(::getpid()) + ".morv");
    (void)store::write_atomic(path, file);
    const double written = resident_mb();
    {
      morv_ffi::Engine engine;
      const auto ask = [&](const json::Value& request) { (void)morv_ffi::answer(engine, request.dump()); };
      ask({{"cmd", "open"}, {"path", path.string()}});
      const double loaded = resident_mb();
      ask({{"cmd", "select"}, {"id", "S0"}});
      for (int i = 0; i < 100; ++i) {
        ask({{"cmd", "beginChange"}});
        ask({{"cmd", "move"}, {"dx", 0.5}, {"dy", 0}});
        ask({{"cmd", "endChange"}});
      }
      engine.saver.wait_idle();
      const double stepped = resident_mb();
      state.counters["file_MB"] = double(file.size()) / 1e6;
      state.counters["load_MB"] = loaded - written;
      state.counters["steps_MB"] = stepped - loaded;
    }
    fs::remove(path);
    benchmark::DoNotOptimize(start);
  }
}
BENCHMARK(BM_MemoryOfHundredMoveSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
