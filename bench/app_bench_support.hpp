#pragma once

// Set-ups the application's benchmark programs share: a platform over a
// scratch folder, waits on the event loop and the program's main.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <type_traits>

#include "app/base/engine.hpp"
#include "app/system/platform.hpp"

// The application's data in `folder`; links and keeping awake do nothing.
class BenchPlatform : public Platform {
 public:
  explicit BenchPlatform(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path dataFolder() const override { return folder_; }
  std::string openLink(const std::string&) override { return {}; }
  void keepAwake(bool) override {}

 private:
  std::filesystem::path folder_;
};

// A new, empty folder under the system's temporary folder; the caller removes it.
inline std::filesystem::path newFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morv-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// Removes a benchmark's data folder once the engine's last save into it is
// written: opening no design file waits for the saves still on their way.
inline void removeAfterLastSave(const Engine& engine, const std::filesystem::path& folder) {
  (void)engine.exchange(R"({"cmd":"open"})");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Runs the event loop in slices of at most 5 ms, never sleeping, until
// `condition` holds; false when `limit` passes first.
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// Waits on the event loop until `condition` holds; false when `limit` passes
// first. A 10 ms timer wakes the wait for conditions no event announces.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  QTimer tick;
  tick.start(10);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The toolkit's own font, or the one the widget tests pin (DejaVu Sans 10).
enum class BenchFont { toolkit, pinned };

// A program's main: runs the benchmarks the command line names while an
// `Application` (QCoreApplication, QGuiApplication or QApplication) exists.
// Set the environment the application reads before calling it.
template <class Application>
int runBenchmarks(int argc, char** argv, BenchFont font = BenchFont::toolkit) {
  Application application(argc, argv);
  if constexpr (std::is_base_of_v<QGuiApplication, Application>) {
    if (font == BenchFont::pinned) Application::setFont(QFont("DejaVu Sans", 10));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
