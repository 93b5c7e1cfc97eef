#pragma once

// Set-ups the benchmark programs share: nothing here needs Qt or the engine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// The process's peak resident memory so far, in MiB. A benchmark that reports
// it wants a process of its own (--benchmark_filter).
inline double peak_resident_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

inline std::string fixed_three(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}

// `count` raster lines of about 20 bytes: "G1X123.456Y78.900S500".
inline std::vector<std::string> raster_lines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    lines.push_back("G1X" + fixed_three(100 + (i % 200) * 0.1) + "Y" + fixed_three(20 + i / 200 * 0.1) + "S" +
                    std::to_string(i % 1000));
  }
  return lines;
}

// Sorts the latencies and reports their median, 99th percentile and longest
// as p50_ms, p99_ms and max_ms; nothing when there are none.
inline void report_latencies(benchmark::State& state, std::vector<std::chrono::steady_clock::duration>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return;
  const auto ms = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  state.counters["p50_ms"] = ms(latencies[latencies.size() / 2]);
  state.counters["p99_ms"] = ms(latencies[latencies.size() * 99 / 100]);
  state.counters["max_ms"] = ms(latencies.back());
}

}  // namespace bench
