// The application's direct link streaming to the fake GRBL on loopback TCP.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_bench_support.hpp"
#include "bench_support.hpp"
#include "app/laser/link/machine.hpp"
#include "testkit/fake_grbl.hpp"

namespace {

using namespace std::chrono_literals;

struct Link {
  explicit Link(testkit::FakeGrblOptions options) {
    options.bannerOnOpen = false;
    fake = testkit::FakeGrbl::OnTcp(std::move(options));
    machine.connect("127.0.0.1", fake->TcpPort());
    ready = waitUntil([&] { return machine.isConnected() && machine.status(); }, 5s);
  }
  bool stream(const std::vector<std::string>& lines) {
    machine.startJob("bench", lines);
    return waitUntil([&] { return !machine.isJobActive(); }, 600s) &&
           machine.job()->state == JobState::completed();
  }
  std::unique_ptr<testkit::FakeGrbl> fake;
  LaserMachine machine;
  bool ready = false;
};

// The longest time between two status queries the controller received.
double longestPollGapMs(const std::vector<testkit::Event>& events, testkit::SteadyTime from) {
  std::chrono::nanoseconds longest{0};
  std::optional<testkit::SteadyTime> last;
  for (const testkit::Event& event : events) {
    if (event.kind != testkit::Event::Kind::Realtime || event.text != "?" || event.at < from) continue;
    if (last) longest = std::max(longest, std::chrono::duration_cast<std::chrono::nanoseconds>(event.at - *last));
    last = event.at;
  }
  return static_cast<double>(longest.count()) / 1e6;
}

// A laser that answers every line at once: the link's own speed, with the
// status poll running beside it.
void DirectLinkToInstantLaser(benchmark::State& state) {
  Link link({});
  if (!link.ready) return state.SkipWithError("no connection");
  const std::vector<std::string> lines = bench::raster_lines(static_cast<int>(state.range(0)));
  double seconds = 0;
  double pollGap = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!link.stream(lines)) state.SkipWithError("the job did not complete");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pollGap = std::max(pollGap, longestPollGapMs(link.fake->Events(), start));
    if (link.fake->MaxPending() > 127) state.SkipWithError("the receive buffer overflowed");
  }
  state.counters["lines_per_s"] =
      static_cast<double>(lines.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["poll_gap_max_ms"] = pollGap;
}
// Long enough for a dozen polls.
BENCHMARK(DirectLinkToInstantLaser)->Arg(250000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A laser that takes 11,520 bytes a second (115200 baud behind a network
// bridge): character counting keeps its line busy.
void DirectLinkAtLineSpeed(benchmark::State& state) {
  testkit::FakeGrblOptions options;
  options.bytesPerSecond = 11520;
  Link link(options);
  if (!link.ready) return state.SkipWithError("no connection");
  const std::vector<std::string> lines = bench::raster_lines(static_cast<int>(state.range(0)));
  double busy = 0;
  double span = 0;
  for (auto _ : state) {
    // Status queries travel the same line; they count as carried bytes.
    link.fake->ResetStats();
    if (!link.stream(lines)) state.SkipWithError("the job did not complete");
    const testkit::WireStats wire = link.fake->Wire();
    busy += wire.busySeconds;
    span += wire.spanSeconds;
  }
  state.counters["link_busy_percent"] = 100 * busy / span;
}
BENCHMARK(DirectLinkAtLineSpeed)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks<QCoreApplication>(argc, argv); }
