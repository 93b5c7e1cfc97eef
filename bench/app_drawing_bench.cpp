// Large drawings through the whole Design tab over the real engine library:
// the process's peak memory while the 27 MB drawing of the SVG benchmarks is
// imported and saved, the import of that drawing in 8 and in 4,096 stroke
// colours, and one pointer move of a drag of a 50,000-path drawing with every
// view update it sets off (engine, canvas, side panel); the longest the
// window's thread is held by Ctrl+D of that drawing and by its import, side
// by side.
//   morv_bench_app_drawing
// The peak-memory benchmark runs first: peak memory is the process's own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app_bench_support.hpp"
#include "bench_support.hpp"
#include "many_paths.hpp"
#include "app/base/engine.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/tab/design_screen.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/startup.hpp"

namespace {

// The resident memory now, in MiB (the peak is the kernel's own count).
double residentMiB() {
  std::ifstream status("/proc/self/statm");
  long pages = 0, resident = 0;
  status >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The Design tab in a window of its own over a fresh data folder.
struct DesignTab {
  std::filesystem::path folder = newFolder();
  BenchPlatform platform{folder};
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state = startup::loadState(platform, engine);
  DesignController controller;
  QWidget window;
  std::unique_ptr<AppScope> scope;
  DesignScreen* screen = nullptr;

  DesignTab() {
    window.resize(1280, 800);
    scope = std::make_unique<AppScope>(*state, window);
    screen = new DesignScreen(*state, controller, &window);
    screen->resize(window.size());
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
  }
  ~DesignTab() {
    delete screen;
    scope.reset();
    state.reset();
    removeAfterLastSave(engine, folder);
  }

  // Imports the file as the Add menu does, off the window's thread; the
  // refusal, or empty.
  std::string import(const std::filesystem::path& file) {
    std::string problem;
    bool done = false;
    state->runInBackground(state.get(), "importDrawing",
                           Json{{"kind", "svg"}, {"data", "file:" + file.string()}, {"name", "drawing"}},
                           [&](std::string sentence) {
                             problem = std::move(sentence);
                             done = true;
                           });
    if (!waitUntil([&] { return done; }, std::chrono::minutes(5))) return "the import never ended";
    QApplication::processEvents();
    return problem;
  }

  // The design file once it holds at least `bytes`: the save has been made.
  bool savedAtLeast(std::uintmax_t bytes) {
    std::error_code error;
    return waitUntil([&] { return std::filesystem::file_size(folder / "current.morv", error) >= bytes && !error; },
                     std::chrono::minutes(2));
  }
};

void BM_PeakMemoryImportingManyPaths(benchmark::State& bench) {
  for (auto _ : bench) {
    DesignTab tab;
    {
      std::ofstream(tab.folder / "many.svg", std::ios::binary) << bench_svg::many_paths();
    }
    ::malloc_trim(0);  // the drawing's text, written, is not the application's
    QElapsedTimer clock;
    clock.start();
    if (const std::string refused = tab.import(tab.folder / "many.svg"); !refused.empty()) {
      bench.SkipWithError(refused.c_str());
      return;
    }
    // The design file of 1.1 million points runs to over 15 MB.
    if (!tab.savedAtLeast(15'000'000)) {
      bench.SkipWithError("the design was never saved");
      return;
    }
    bench.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    QTest::qWait(1500);  // the save's last steps, and the memory it gives back
    bench.counters["peak_MiB"] = bench::peak_resident_mb();
    bench.counters["resident_after_MiB"] = residentMiB();
  }
}
BENCHMARK(BM_PeakMemoryImportingManyPaths)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The import alone, up to the window's view of it, in 8 or 4,096 colours.
void BM_ImportOfManyPathsInColours(benchmark::State& bench) {
  const int colours = int(bench.range(0));
  for (auto _ : bench) {
    bench.PauseTiming();
    auto tab = std::make_unique<DesignTab>();
    {
      std::ofstream(tab->folder / "many.svg", std::ios::binary) << bench_svg::many_paths(colours);
    }
    bench.ResumeTiming();
    const std::string refused = tab->import(tab->folder / "many.svg");
    bench.PauseTiming();
    if (!refused.empty()) {
      bench.SkipWithError(refused.c_str());
      return;
    }
    tab.reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_ImportOfManyPathsInColours)
    ->ArgName("colours")
    ->Arg(8)
    ->Arg(4096)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 50,000 paths of ten segments each in four colours: one shape of 550,000
// points once imported, about 6 MB.
std::string drawingOf50000Paths() { return bench_svg::fifty_thousand_paths(10, ".1"); }

// One pointer move of a drag of that drawing, selected, on the Design tab:
// the move event and every event it posts (the live edit, the canvas's
// paint, the side panel's refresh), all on the window's thread.
void BM_DragMoveWithViewUpdateOf50000PathDrawing(benchmark::State& bench) {
  DesignTab tab;
  std::ofstream(tab.folder / "drawing.svg") << drawingOf50000Paths();
  if (const std::string refused = tab.import(tab.folder / "drawing.svg"); !refused.empty()) {
    bench.SkipWithError(refused.c_str());
    return;
  }
  const Json& shapes = tab.state->view()["shapes"];
  if (shapes.size() != 1) {
    bench.SkipWithError("the drawing is not one shape");
    return;
  }
  (void)tab.state->run("selectIds", Json{{"ids", {shapes[0]["id"]}}});
  QApplication::processEvents();
  DesignCanvas* canvas = tab.screen->canvas();
  const Json& bounds = tab.state->view()["shapes"][0]["bounds"];
  const QPointF start = tab.controller.viewport.toScreen(
      {bounds[0].get<double>() + bounds[2].get<double>() / 2, bounds[1].get<double>() + bounds[3].get<double>() / 2});
  const auto pointer = [&](QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &event);
  };
  pointer(QEvent::MouseButtonPress, start);
  pointer(QEvent::MouseMove, start + QPointF(20, 0));  // past the drag distance: the drag begins
  QApplication::processEvents();
  double step = 0;
  for (auto _ : bench) {
    step = std::fmod(step + 1, 200);
    pointer(QEvent::MouseMove, start + QPointF(20 + step, step / 2));
    QApplication::processEvents();
  }
  pointer(QEvent::MouseButtonRelease, start + QPointF(20 + step, step / 2));
  QApplication::processEvents();
  bench.counters["points"] = 550'000;
}
BENCHMARK(BM_DragMoveWithViewUpdateOf50000PathDrawing)->UseRealTime()->Unit(benchmark::kMillisecond);

// The longest the window's thread went without turning its event loop while
// `act` ran and `done` came to hold, in ms: a timer ticks as often as the loop
// lets it, and the widest gap between ticks (the act's own time included) is
// what the user waits with a frozen window.
double longestHold(const std::function<void()>& act, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed(), widest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    widest = std::max(widest, now - last);
    last = now;
  });
  tick.start(0);
  QTimer::singleShot(0, [&] {
    last = clock.nsecsElapsed();
    act();
  });
  if (!waitUntil(done, std::chrono::minutes(2))) return -1;
  // The paint and refreshes the answer posted.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const qint64 now = clock.nsecsElapsed();
  widest = std::max(widest, now - last);
  return double(widest) / 1e6;
}

// Ctrl+D of the 50,000-path drawing, selected, on the Design tab, then Ctrl+Z:
// the longest hold of the window's thread of each, up to the copy drawn (and
// gone again).
void BM_DuplicateKeyOf50000PathDrawing(benchmark::State& bench) {
  DesignTab tab;
  std::ofstream(tab.folder / "drawing.svg") << drawingOf50000Paths();
  if (const std::string refused = tab.import(tab.folder / "drawing.svg"); !refused.empty()) {
    bench.SkipWithError(refused.c_str());
    return;
  }
  const auto shapes = [&] { return tab.state->view()["shapes"].size(); };
  (void)tab.state->run("selectIds", Json{{"ids", {tab.state->view()["shapes"][0]["id"]}}});
  QApplication::processEvents();
  tab.screen->setFocus();
  double duplicate = 0, undo = 0;
  for (auto _ : bench) {
    const double held = longestHold([&] { QTest::keyClick(tab.screen, Qt::Key_D, Qt::ControlModifier); },
                                    [&] { return shapes() == 2 && !tab.state->working(); });
    const double undone = longestHold([&] { QTest::keyClick(tab.screen, Qt::Key_Z, Qt::ControlModifier); },
                                      [&] { return shapes() == 1 && !tab.state->working(); });
    if (held < 0 || undone < 0) {
      bench.SkipWithError("the copy never came or never went");
      return;
    }
    bench.SetIterationTime(held / 1e3);
    duplicate = std::max(duplicate, held);
    undo = std::max(undo, undone);
    (void)tab.state->run("selectIds", Json{{"ids", {tab.state->view()["shapes"][0]["id"]}}});
  }
  bench.counters["worst_duplicate_ms"] = duplicate;
  bench.counters["worst_undo_ms"] = undo;
}
BENCHMARK(BM_DuplicateKeyOf50000PathDrawing)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The import of the same drawing as the Add menu makes it: the longest hold
// of the window's thread, up to the drawing drawn.
void BM_ImportHoldOf50000PathDrawing(benchmark::State& bench) {
  double worst = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto tab = std::make_unique<DesignTab>();
    std::ofstream(tab->folder / "drawing.svg") << drawingOf50000Paths();
    bench.ResumeTiming();
    bool done = false;
    const double held = longestHold(
        [&] {
          tab->state->runInBackground(
              tab->state.get(), "importDrawing",
              Json{{"kind", "svg"}, {"data", "file:" + (tab->folder / "drawing.svg").string()}, {"name", "drawing"}},
              [&](std::string) { done = true; });
        },
        [&] { return done; });
    if (held < 0) {
      bench.SkipWithError("the import never ended");
      return;
    }
    bench.SetIterationTime(held / 1e3);
    worst = std::max(worst, held);
    bench.PauseTiming();
    tab.reset();
    bench.ResumeTiming();
  }
  bench.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ImportHoldOf50000PathDrawing)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return runBenchmarks<QApplication>(argc, argv);
}
