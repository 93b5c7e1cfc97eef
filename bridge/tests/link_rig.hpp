#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/config.hpp"
#include "testkit/fake_grbl.hpp"
#include "bridge/machine.hpp"
#include "bridge/serial.hpp"

namespace linkrig {

// Polls `condition` until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bridge::LinkTiming FastLink() {
  bridge::LinkTiming timing;
  timing.statusInterval = std::chrono::milliseconds(20);
  timing.settingsFirstWait = std::chrono::milliseconds(5);
  timing.settingsRetry = std::chrono::milliseconds(30);
  timing.searchRetry = std::chrono::milliseconds(30);
  timing.commandWait = std::chrono::milliseconds(500);
  timing.stopCheck = std::chrono::milliseconds(10);
  return timing;
}

inline bridge::SearchTiming FastSearch() { return {std::chrono::milliseconds(300), std::chrono::milliseconds(300), std::chrono::milliseconds(20)}; }

inline testkit::FakeGrblOptions Laser() {
  testkit::FakeGrblOptions options;
  options.onFailure = [](const std::string& problem) { ADD_FAILURE() << "fake GRBL: " << problem; };
  return options;
}

// A laser on a pseudo-terminal and the bridge's link loop on it.
class Rig {
 public:
  explicit Rig(testkit::FakeGrblOptions options = Laser(), bridge::LinkTiming timing = FastLink(),
               int baud = 0)
      : fake(testkit::FakeGrbl::OnPty(std::move(options))),
        machine([this](std::string_view line) { remember(line); }, timing),
        search(bridge::PortSystem{"/nonexistent", "/nonexistent"}, FastSearch()) {
    config_.serialPort = fake->PortName();
    config_.baud = baud;
    link = std::thread([this] {
      machine.RunSerial(search, [this] {
        ++searches_;
        return Settings();
      }, quit);
    });
  }

  ~Rig() {
    quit.Give();
    HangUp();
    link.join();
  }

  // Ends the link from the laser's side. The search that follows looks at a
  // path that never exists: a freed pseudo-terminal's number may go to
  // another test's laser.
  void HangUp() {
    bridge::Config settings = Settings();
    settings.serialPort = gonePort;
    SetSettings(settings);
    fake->HangUp();
  }

  static constexpr const char* gonePort = "/nonexistent/laser";

  // Waits until the laser is attached and its settings are read.
  bool Ready() {
    return WaitFor([this] {
      const auto lines = Log();
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("bed ", 0) == 0; });
    });
  }

  // Waits until the laser has printed its banner after the last soft reset.
  bool Rebooted() {
    return WaitFor([this] {
      const std::vector<testkit::Event> events = fake->Events();
      const auto reset = std::find_if(events.rbegin(), events.rend(), [](const testkit::Event& event) {
        return event.kind == testkit::Event::Kind::Realtime && event.text == "\x18";
      });
      return reset != events.rend() &&
             std::any_of(events.rbegin(), reset, [](const testkit::Event& event) {
               return event.kind == testkit::Event::Kind::Banner;
             });
    });
  }

  bridge::Job JobNow() const { return machine.Snapshot().job.value_or(bridge::Job{}); }

  bool JobIs(bridge::JobState state) {
    return WaitFor([&] {
      const auto job = machine.Snapshot().job;
      return job && job->state == state;
    });
  }

  // How often the link has begun a search: it reads the settings first.
  std::size_t Searches() const { return searches_; }

  std::vector<std::string> Log() const {
    std::lock_guard lock(logMu_);
    return log_;
  }

  bool Logged(const std::string& line) {
    return WaitFor([&] {
      const auto lines = Log();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  std::unique_ptr<testkit::FakeGrbl> fake;
  bridge::Machine machine;
  bridge::PortSearch search;
  bridge::Signal quit;

  bridge::Config Settings() const {
    std::lock_guard lock(configMu_);
    return config_;
  }
  void SetSettings(bridge::Config config) {
    std::lock_guard lock(configMu_);
    config_ = std::move(config);
  }

 private:
  void remember(std::string_view line) {
    std::lock_guard lock(logMu_);
    log_.emplace_back(line);
  }

  mutable std::mutex configMu_;
  bridge::Config config_;
  mutable std::mutex logMu_;
  std::vector<std::string> log_;
  std::atomic<std::size_t> searches_{0};
  std::thread link;
};

// Lines the bridge wrote after the link's own "$$".
inline std::vector<std::string> JobLinesSeen(const testkit::FakeGrbl& fake) {
  std::vector<std::string> lines = fake.Lines();
  const auto settings = std::find(lines.begin(), lines.end(), "$$");
  if (settings != lines.end()) lines.erase(lines.begin(), settings + 1);
  return lines;
}

}  // namespace linkrig
