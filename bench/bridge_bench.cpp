// Job streaming against the fake GRBL on a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "bridge/config.hpp"
#include "testkit/fake_grbl.hpp"
#include "bridge/machine.hpp"
#include "bridge/serial.hpp"

namespace {

using namespace std::chrono_literals;

// The bridge's link loop on a fake laser, ready for jobs.
class Bench {
 public:
  // The laser and the machine exist before the body starts the link thread, which touches both.
  // The constructor then polls ready_ each millisecond and doesn't return until it is set, so a
  // job can't start ahead of the link.
  explicit Bench(testkit::FakeGrblOptions options)
      : fake(testkit::FakeGrbl::OnPty(std::move(options))),
        machine([this](std::string_view line) {
          // rfind with position 0 tests for a prefix, without searching the rest of the line. The
          // flag is atomic because the constructing thread polls it.
          if (line.rfind("bed ", 0) == 0) ready_ = true;
        }),
        search(bridge::PortSystem{"/nonexistent", "/nonexistent"}) {
    config.serialPort = fake->PortName();
    link = std::thread([this] { machine.RunSerial(search, [this] { return config; }, quit); });
    while (!ready_) std::this_thread::sleep_for(1ms);
  }
  // The order matters: quit is given and the laser hung up before the join, which waits for
  // RunSerial to return. The join must come before the members go, since the thread uses them
  // through this.
  ~Bench() {
    quit.Give();
    fake->HangUp();
    link.join();
  }

  // Starts one job and blocks until it leaves Running. True means Completed; a refused start, a
  // vanished job or another end state gives false. The state is polled, so a measured time can
  // include up to one 5 ms sleep after the real end.
  bool Stream(const std::vector<std::string>& lines) {
    if (!machine.StartJob("bench", lines).error.empty()) return false;
    while (true) {
      const auto job = machine.Snapshot().job;
      if (!job || job->state != bridge::JobState::Running) return job && job->state == bridge::JobState::Completed;
      std::this_thread::sleep_for(5ms);
    }
  }

  std::unique_ptr<testkit::FakeGrbl> fake;
  bridge::Machine machine;
  bridge::PortSearch search;
  bridge::Config config;
  bridge::Signal quit;

 private:
  std::atomic<bool> ready_{false};
  std::thread link;
};

double microseconds(std::chrono::nanoseconds duration) { return static_cast<double>(duration.count()) / 1000; }

// Takes the gaps by value, so sorting leaves the caller's vector alone. Returning on empty input
// protects the division and the back() call below.
void reportGaps(benchmark::State& state, std::vector<std::chrono::nanoseconds> gaps) {
  if (gaps.empty()) return;
  std::sort(gaps.begin(), gaps.end());
  const auto total = std::accumulate(gaps.begin(), gaps.end(), std::chrono::nanoseconds(0));
  state.counters["ack_to_write_mean_us"] = microseconds(total / static_cast<long>(gaps.size()));
  // The index stays below the size: 200 gaps give index 198, and a single gap gives index 0.
  state.counters["ack_to_write_p99_us"] = microseconds(gaps[gaps.size() * 99 / 100]);
  state.counters["ack_to_write_max_us"] = microseconds(gaps.back());
}

// A laser that answers every line at once: the bridge's own speed.
void StreamToInstantLaser(benchmark::State& state) {
  Bench bench({});
  const std::vector<std::string> lines = bench::raster_lines(static_cast<int>(state.range(0)));
  std::vector<std::chrono::nanoseconds> gaps;
  double seconds = 0;
  for (auto _ : state) {
    bench.fake->ResetStats();
    const auto start = std::chrono::steady_clock::now();
    if (!bench.Stream(lines)) state.SkipWithError("the job did not complete");
    // The clock stops before the gaps are fetched, so copying them doesn't count against the
    // bridge.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto more = bench.fake->AnswerToNextByte();
    gaps.insert(gaps.end(), more.begin(), more.end());
  }
  // The rate covers all iterations together: 20,000 lines streamed 3 times in 6 s in total would
  // give 10,000.
  state.counters["lines_per_s"] =
      static_cast<double>(lines.size()) * static_cast<double>(state.iterations()) / seconds;
  reportGaps(state, gaps);
}
BENCHMARK(StreamToInstantLaser)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr double lineBytesPerSecond = 11520;  // 115200 baud, 10 bits a byte

// A laser that takes bytes at 115200 baud and answers each line once it has it.
void StreamAtLineSpeed(benchmark::State& state) {
  testkit::FakeGrblOptions options;
  options.bytesPerSecond = lineBytesPerSecond;
  Bench bench(options);
  const std::vector<std::string> lines = bench::raster_lines(static_cast<int>(state.range(0)));
  double busy = 0;
  double span = 0;
  for (auto _ : state) {
    bench.fake->ResetStats();
    if (!bench.Stream(lines)) state.SkipWithError("the job did not complete");
    const testkit::WireStats wire = bench.fake->Wire();
    busy += wire.busySeconds;
    span += wire.spanSeconds;
  }
  // This divides summed times instead of averaging percentages, so longer runs weigh more: 2 s
  // busy within 2.5 s gives 80.
  state.counters["link_busy_percent"] = 100 * busy / span;
}
BENCHMARK(StreamAtLineSpeed)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// For comparison: a sender that waits for each answer before the next line.
void SendAndWaitAtLineSpeed(benchmark::State& state) {
  testkit::FakeGrblOptions options;
  options.bytesPerSecond = lineBytesPerSecond;
  auto fake = testkit::FakeGrbl::OnPty(options);
  bridge::OpenedPort opened = bridge::OpenSerialPort(fake->PortName(), 115200);
  // The port is checked before it is dereferenced, and no line goes out before the banner wait
  // succeeds.
  if (!opened.port || !bridge::WaitBanner(*opened.port, 2s, 100ms)) {
    state.SkipWithError("no banner");
    return;
  }
  bridge::SerialStream& port = *opened.port;
  const std::vector<std::string> lines = bench::raster_lines(static_cast<int>(state.range(0)));
  double busy = 0;
  double span = 0;
  for (auto _ : state) {
    fake->ResetStats();
    std::string pending;
    char chunk[256];
    for (const std::string& line : lines) {
      port.Write(line + "\n");
      // An answer can arrive split over several reads, so bytes gather in pending until the whole
      // ending is there.
      while (pending.find("ok\r\n") == std::string::npos) {
        const bridge::ReadResult read = port.Read(chunk, sizeof chunk);
        if (!read.error.empty()) return state.SkipWithError("the port failed");
        pending.append(chunk, read.count);
      }
      // Drops everything up to and including this answer, 4 being the length of the match. Bytes
      // after it stay for the next line.
      pending.erase(0, pending.find("ok\r\n") + 4);
    }
    const testkit::WireStats wire = fake->Wire();
    busy += wire.busySeconds;
    span += wire.spanSeconds;
  }
  state.counters["link_busy_percent"] = 100 * busy / span;
}
BENCHMARK(SendAndWaitAtLineSpeed)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
