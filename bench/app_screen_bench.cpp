// The direct-link screen while this computer streams a job to the fake GRBL
// on loopback TCP: how late the UI thread answers, and what one status
// refresh of the screen costs.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_bench_support.hpp"
#include "app/base/engine.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/link/machine.hpp"
#include "app/laser/screens/machine_view.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "testkit/fake_grbl.hpp"
#include "app/startup.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> jobLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back("G1X" + std::to_string(100 + i % 200) + ".5Y" + std::to_string(20 + i / 200) + "S" +
                    std::to_string(i % 1000));
  return lines;
}

// The screen on a window, its link up to a controller that answers a line a millisecond.
struct Screen {
  Screen() {
    void* fake = ::dlopen(MORV_FAKE_ENGINE, RTLD_NOW | RTLD_LOCAL);
    auto script = reinterpret_cast<void (*)(const char*)>(::dlsym(fake, "morv_fake_script"));
    if (script) script("{}");
    state = startup::loadState(platform, engine);
    window.resize(1280, 860);
    view = new MachineView(*state, state->laser().machine(), &window);
    view->resize(1280, 860);
    window.show();
    testkit::FakeGrblOptions options;
    options.bannerOnOpen = false;
    options.lineTime = 1000us;  // about 1,000 lines a second
    grbl = testkit::FakeGrbl::OnTcp(std::move(options));
    machine().connect("127.0.0.1", grbl->TcpPort());
    ready = spinUntil([&] { return machine().isConnected() && machine().status(); }, 5s);
  }
  ~Screen() {
    window.close();
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  LaserMachine& machine() { return state->laser().machine(); }

  std::filesystem::path folder = newFolder();
  BenchPlatform platform{folder};
  Engine engine = Engine::open({MORV_FAKE_ENGINE});
  std::unique_ptr<AppState> state;
  QWidget window;
  MachineView* view = nullptr;
  std::unique_ptr<testkit::FakeGrbl> grbl;
  bool ready = false;
};

// A timer due every 4 ms on the UI thread while 3,000 lines stream: its
// lateness is the latency a click would see.
void BM_UiLatencyWhileStreaming(benchmark::State& bench) {
  Screen screen;
  if (!screen.ready) return bench.SkipWithError("the fake GRBL did not answer");
  double totalLate = 0, worstLate = 0;
  std::int64_t ticks = 0, lines = 0;
  double seconds = 0;
  for (auto _ : bench) {
    QElapsedTimer clock;
    qint64 due = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(4);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const double late = std::max<double>(0, double(clock.nsecsElapsed() - due) / 1e6);
      totalLate += late;
      worstLate = std::max(worstLate, late);
      ++ticks;
      due = clock.nsecsElapsed() + 4'000'000;
    });
    const auto job = jobLines(3000);
    clock.start();
    due = 4'000'000;
    probe.start();
    screen.machine().startJob("Bench", job);
    if (!spinUntil([&] { return !screen.machine().isJobActive(); }, 60s)) return bench.SkipWithError("stalled");
    probe.stop();
    seconds += double(clock.nsecsElapsed()) / 1e9;
    lines += std::int64_t(job.size());
  }
  bench.counters["mean_latency_ms"] = ticks ? totalLate / double(ticks) : 0;
  bench.counters["worst_latency_ms"] = worstLate;
  bench.counters["lines_per_s"] = seconds > 0 ? double(lines) / seconds : 0;
}
BENCHMARK(BM_UiLatencyWhileStreaming)->Unit(benchmark::kMillisecond)->Iterations(3);

// One refresh of the whole screen after a status report, with the status
// card painted.
void BM_StatusRefreshOfTheScreen(benchmark::State& bench) {
  Screen screen;
  if (!screen.ready) return bench.SkipWithError("the fake GRBL did not answer");
  screen.grbl->SetAnswering(false);
  screen.machine().startJob("Bench", jobLines(50));
  int step = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    const auto before = *screen.machine().lastStatusAt();
    ++step;
    screen.grbl->SetStatusFields("MPos:" + std::to_string(step % 400) + ".250,12.500,0.000|FS:" +
                                 std::to_string(1000 + step % 3000) + ",500");
    spinUntil([&] { return screen.machine().lastStatusAt() && *screen.machine().lastStatusAt() > before; }, 2s);
    bench.ResumeTiming();
    screen.view->refresh();
    screen.view->status().repaint();
  }
}
BENCHMARK(BM_StatusRefreshOfTheScreen)->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("MORV_FFI", MORV_FAKE_ENGINE, 1);
  return runBenchmarks<QApplication>(argc, argv, BenchFont::pinned);
}
