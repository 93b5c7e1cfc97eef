// Ctrl+B on the Design tab to the burn preview on screen, for a photo of
// 4096 × 3072 cells burned in grey scale: its answer runs to hundreds of
// megabytes. Reports the process's peak resident memory and the longest the
// UI thread went without running a 10 ms probe timer.
//   morv_bench_app_shell
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_bench_support.hpp"
#include "bench_support.hpp"
#include "large_designs.hpp"
#include "app/base/engine.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/tab/design_screen.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "app/widgets/kit.hpp"
#include "core/design/design_json.hpp"
#include "core/design/shapes.hpp"
#include "testsupport/png_fixture.hpp"
#include "app/startup.hpp"

namespace {

constexpr std::uint32_t photoWidth = 4096;
constexpr std::uint32_t photoHeight = 3072;

// A photo with grain: nearly every cell burns at a power of its own.
std::string photoDesign() {
  const std::vector<std::uint8_t> greys = bench::photo_greys(photoWidth, photoHeight, bench::Grain::photo);
  return design::to_json(bench::photo_design(fixture::png_file(photoWidth, photoHeight, greys, PNG_FORMAT_GRAY),
                                             photoWidth, photoHeight, 320, 0));
}

void BM_CtrlBToThePreviewOfAPhoto(benchmark::State& state) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "morv-bench-shell";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::ofstream(home / "current.morv", std::ios::binary) << photoDesign();
  BenchPlatform platform(home);
  const Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  auto app = startup::loadState(platform, engine);
  DesignController controller;
  QWidget window;
  window.resize(1280, 800);
  // The side panel reaches the state through the window's scope.
  const AppScope scope(*app, window);
  auto* screen = new DesignScreen(*app, controller, &window);
  screen->resize(window.size());
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);

  double longestBlock = 0;
  for (auto _ : state) {
    QElapsedTimer probe;
    QTimer ticker;
    ticker.setInterval(10);
    probe.start();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestBlock = std::max(longestBlock, double(probe.restart()));
    });
    ticker.start();
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(screen, Qt::Key_B, Qt::ControlModifier);
    // On screen: the page shown with its drawing of the moves, or the
    // engine's picture.
    const bool shown = QTest::qWaitFor(
        [&] { return screen->preview() && (screen->preview()->movesReady() || !screen->preview()->picture().isNull()); },
        60000);
    QApplication::processEvents();
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    ticker.stop();
    if (!shown) {
      state.SkipWithError("the preview never showed");
      break;
    }
    screen->preview()->findChild<widgets::ToolbarButton*>("cancel")->tap();
    (void)QTest::qWaitFor([&] { return screen->preview() == nullptr; }, 10000);
  }
  state.counters["peak_MB"] = bench::peak_resident_mb();
  state.counters["longest_UI_block_ms"] = longestBlock;
  delete screen;
  app.reset();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_CtrlBToThePreviewOfAPhoto)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The preview's picture comes through the calling thread's engine.
  qputenv("MORV_FFI", MORV_ENGINE_LIBRARY);
  return runBenchmarks<QApplication>(argc, argv);
}
