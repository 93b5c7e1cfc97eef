// The application's bridge client: reading a status reply, and uploading a
// large job to the fake bridge on loopback.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_bench_support.hpp"
#include "bench_support.hpp"
#include "app/laser/bridge/bridge_client.hpp"
#include "app/laser/bridge/bridge_readings.hpp"
#include "app/state/job_lines.hpp"
#include "testkit/fake_bridge.hpp"

namespace {

using namespace std::chrono_literals;

// A status reply as a bridge writes it while a job runs: the machine's
// settings, its live status and the job.
std::string statusReply() {
  std::string settings;
  const char* values[] = {"10", "0", "25", "0", "0", "0", "0", "0", "0", "0", "1", "0.010", "0.002",
                          "0", "0", "0", "0", "0", "0", "0", "0", "0", "1000.000", "1000.000", "400.000",
                          "300.000", "0.000", "80.000", "80.000", "80.000", "6000.000", "6000.000",
                          "500.000", "500.000"};
  const int numbers[] = {0,  1,  2,  3,  4,  5,  6,  10, 11, 12, 13, 20, 21, 22, 23, 24, 25,
                         26, 27, 30, 31, 32, 100, 101, 102, 110, 111, 112, 120, 121, 122, 130, 131, 132};
  nlohmann::ordered_json settingsJson = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < std::size(numbers); ++i)
    settingsJson[std::to_string(numbers[i])] = values[i % std::size(values)];
  nlohmann::ordered_json machine;
  machine["machine"] = {{"bedWidth", 400}, {"bedHeight", 300}, {"maxPower", 1000}, {"laserMode", true},
                        {"homing", true},  {"maxRate", 6000},  {"acceleration", 500}};
  machine["settings"] = settingsJson;
  machine["connected"] = true;
  machine["port"] = "/dev/ttyUSB0";
  machine["baud"] = 115200;
  machine["banner"] = "Grbl 1.1h ['$' for help]";
  machine["status"] = {{"state", "Run"},
                       {"mpos", {123.456, 78.9, 0.0}},
                       {"wpos", {123.456, 78.9, 0.0}},
                       {"feed", 3000},
                       {"power", 450}};
  machine["controller"] = "job";
  machine["job"] = {{"name", "Coasters, birch 3 mm"}, {"total", 184321}, {"sent", 52310}, {"done", 52207},
                    {"state", "running"},          {"startedAt", "2025-03-01T10:20:30.512Z"}};
  machine["watchers"] = 2;
  nlohmann::ordered_json reply;
  reply["bridge"] = {{"version", "1.0.0"}, {"name", "Workshop laser"}};
  reply["machine"] = machine;
  return reply.dump();
}

// From the reply's text to the reading, as the client does it.
void ReadStatusReply(benchmark::State& state) {
  const std::string text = statusReply();
  for (auto _ : state) {
    BridgeStatus status = BridgeStatus::fromJson(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(status);
  }
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ReadStatusReply)->Unit(benchmark::kMicrosecond);

// The reader alone, over a parsed reply.
void ReadParsedStatus(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(statusReply());
  for (auto _ : state) {
    BridgeStatus status = BridgeStatus::fromJson(value);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(ReadParsedStatus)->Unit(benchmark::kMicrosecond);

double peakRssBytes() { return bench::peak_resident_mb() * 1024 * 1024; }

int fakePort = 0;

// Raster lines of about 24 bytes up to `bytes` of text, newlines counted,
// held as a pending job holds them.
JobLines gcodeText(std::size_t bytes) {
  JobLines lines;
  lines.reserve(bytes + 64, bytes / 24);
  char buffer[64];
  for (int i = 0; static_cast<std::size_t>(lines.text().size()) < bytes; ++i) {
    int length = std::snprintf(buffer, sizeof buffer, "G1X%.3fY%.3fS%d", 100 + (i % 2000) * 0.1,
                               20 + (i / 2000) * 0.1, i % 1000);
    lines.append(std::string_view(buffer, static_cast<std::size_t>(length)));
  }
  return lines;
}

// A 50 MB job uploaded to the fake bridge, which runs in a process of its
// own so the peak memory is the client's alone. Peak memory is counted from
// before the text is built: the text itself is one copy.
void StartJobUpload(benchmark::State& state) {
  if (fakePort == 0) return state.SkipWithError("no fake bridge");
  const std::size_t target = static_cast<std::size_t>(state.range(0)) << 20;
  BridgeClient client("127.0.0.1", fakePort);
  const double before = peakRssBytes();
  const JobLines lines = gcodeText(target);
  const auto textBytes = static_cast<std::size_t>(lines.text().size());
  const double withText = peakRssBytes();
  double seconds = 0;
  for (auto _ : state) {
    bool finished = false;
    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    client.startJob("bench", lines, [&](BridgeResult<BridgeJob> result) {
      ok = result.ok() && result.value->total == static_cast<std::int64_t>(lines.size());
      finished = true;
    });
    if (!waitUntil([&] { return finished; }, 120s) || !ok) return state.SkipWithError("the upload failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double peak = peakRssBytes();
  const double text = static_cast<double>(textBytes);
  state.counters["text_MB"] = text / 1e6;
  state.counters["MB_per_s"] = text * static_cast<double>(state.iterations()) / seconds / 1e6;
  state.counters["peak_rss_MB"] = peak / 1e6;
  // The job as the caller holds it: its text and the index of its lines.
  state.counters["lines_rss_x_text"] = (withText - before) / text;
  // Everything since before the text, over the text's size.
  state.counters["peak_x_text"] = (peak - before) / text;
  // What the upload adds on top of the caller's lines.
  state.counters["upload_x_text"] = (peak - withText) / text;
}
BENCHMARK(StartJobUpload)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs the fake bridge in a child until the parent closes the pipe; the
// port comes back over a second pipe. Forked before any thread starts.
pid_t startFakeBridge() {
  int portPipe[2], stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    {
      testkit::FakeBridge fake;
      int port = fake.Port();
      if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
      close(portPipe[1]);
      char byte;
      while (read(stopPipe[0], &byte, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(portPipe[1]);
  close(stopPipe[0]);
  int port = 0;
  if (child > 0 && read(portPipe[0], &port, sizeof port) == sizeof port) fakePort = port;
  close(portPipe[0]);
  // The write end stays open for the run; it closes when this process ends.
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t fake = startFakeBridge();
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (fake > 0) {
    kill(fake, SIGTERM);
    waitpid(fake, nullptr, 0);
  }
  return 0;
}
