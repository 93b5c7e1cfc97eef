// Opening a 50 MB G-code file as a job: the whole time from the request to
// the job on the UI thread, and the longest the UI thread went without
// running its 10 ms probe timer meanwhile (target under 50 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_bench_support.hpp"
#include "app/base/engine.hpp"
#include "app/laser/link/job_file.hpp"

namespace {

const Engine& realEngine() {
  thread_local Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  return engine;
}

// About 50 MB of short burn moves, as a generator writes them.
std::filesystem::path largeFile() {
  const auto path = std::filesystem::temp_directory_path() / "morv-bench-50mb.gcode";
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) >= 50'000'000) return path;
  std::ofstream out(path, std::ios::binary);
  out << "; made for the benchmark\nG21\nG90\nM4 S0\n";
  std::size_t written = 0;
  for (int i = 0; written < 50'000'000; ++i) {
    const std::string line = "G1 X" + std::to_string(i % 400) + "." + std::to_string(i % 1000) + " Y" +
                             std::to_string((i / 400) % 300) + ".5 S" + std::to_string(i % 1000) + "\n";
    out << line;
    written += line.size();
  }
  out << "M5\n";
  return path;
}

void BM_OpenLargeGCodeFile(benchmark::State& state) {
  const std::string path = largeFile().string();
  QObject context;
  std::optional<PendingJob> held;  // the earlier job is replaced, as the state replaces it
  double longestStall = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    QElapsedTimer total;
    QElapsedTimer sinceTick;
    double worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      worst = std::max(worst, double(sinceTick.nsecsElapsed()) / 1e6 - 10.0);
      sinceTick.restart();
    });
    bool done = false;
    total.start();
    sinceTick.start();
    probe.start(10);
    job_file::loadGCodeFile(
        &context, path,
        [&](Outcome<PendingJob> outcome) {
          if (!outcome.value) state.SkipWithError(outcome.problem.c_str());
          else held = std::move(outcome.value);
          done = true;
        },
        realEngine);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // A few more ticks, so a stall at the hand-over is seen.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    probe.stop();
    state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
    longestStall = std::max(longestStall, worst);
    lines = held ? held->lines.size() : 0;
  }
  state.counters["longest_ui_stall_ms"] = longestStall;
  state.counters["lines"] = double(lines);
  state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenLargeGCodeFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks<QCoreApplication>(argc, argv); }
