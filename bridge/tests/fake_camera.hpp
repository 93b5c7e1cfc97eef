#pragma once

// A capture backend and a clock for the camera's tests and the test rigs:
// scripted frames, failures, stalls and focus, with a count of reads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bridge/camera.hpp"
#include "bridge/jpeg.hpp"

namespace fakecamera {

// Time that moves only when the test says so.
class ManualClock final : public bridge::CameraClock {
 public:
  bridge::SteadyTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void WaitUntil(bridge::SteadyTime deadline, const std::function<bool()>& done) override {
    std::unique_lock lock(mu_);
    sleepers_.push_back(deadline);
    changed_.notify_all();
    changed_.wait(lock, [&] { return done() || now_ >= deadline; });
    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), deadline));
    changed_.notify_all();
  }
  void Wake() override {
    { std::lock_guard lock(mu_); }
    changed_.notify_all();
  }
  void Advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mu_);
    now_ += step;
    changed_.notify_all();
  }
  bridge::SteadyTime Start() const { return start_; }
  // Waits (real time, bounded) until some thread sleeps until `deadline`.
  bool WaitForSleeper(bridge::SteadyTime deadline) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(sleepers_.begin(), sleepers_.end(), deadline) != sleepers_.end();
    });
  }
  // Waits until at least `count` threads sleep on this clock.
  bool WaitForSleepers(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_.size() >= count; });
  }

 private:
  const bridge::SteadyTime start_ = bridge::SteadyTime{} + std::chrono::hours(1000);
  std::mutex mu_;
  std::condition_variable changed_;
  bridge::SteadyTime now_ = start_;
  std::vector<bridge::SteadyTime> sleepers_;
};

// A small real JPEG (4:2:2 bands of grey and colour), for rigs whose
// pictures are decoded by a browser or a file viewer.
inline std::string TestJPEG(int width, int height, int shade) {
  std::string yuyv(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2, '\0');
  for (int row = 0; row < height; ++row) {
    for (int pair = 0; pair < width / 2; ++pair) {
      const std::size_t at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) / 2 +
                              static_cast<std::size_t>(pair)) * 4;
      const int band = (pair * 2 * 8 / width + row * 6 / height) % 8;
      yuyv[at] = yuyv[at + 2] = static_cast<char>(40 + band * 24);
      yuyv[at + 1] = static_cast<char>((shade * 37 + band * 16) % 256);
      yuyv[at + 3] = static_cast<char>((200 - band * 20) % 256);
    }
  }
  return bridge::EncodeYUYV(yuyv, width, height, 80).value_or("");
}

struct Failure {
  std::string error;
};

// The devices' shared state; the test scripts it and reads its counts.
class FakeCapture {
 public:
  // Each read takes the next scripted frame or failure; with none scripted
  // it waits (a stalled device) unless automatic frames are on.
  void Push(std::string jpeg) { add(std::make_shared<const std::string>(std::move(jpeg))); }
  void PushFailure(std::string error) { add(Failure{std::move(error)}); }
  // Every read answers a new frame after `pace` of real time.
  void AutoFrames(std::chrono::milliseconds pace, std::string jpeg) {
    std::lock_guard lock(mu_);
    auto_ = true;
    pace_ = pace;
    autoFrame_ = std::make_shared<const std::string>(std::move(jpeg));
    changed_.notify_all();
  }
  // Releases every waiting read with a failure; later reads fail at once.
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    changed_.notify_all();
  }

  void SetOpenError(std::string error) {
    std::lock_guard lock(mu_);
    openError_ = std::move(error);
  }
  void SetListing(bridge::CameraListing listing) {
    std::lock_guard lock(mu_);
    listing_ = std::move(listing);
  }
  void SetDeviceFocus(int value) {
    std::lock_guard lock(mu_);
    deviceFocus_ = value;
  }
  void SetFocusError(std::string error) {
    std::lock_guard lock(mu_);
    focusError_ = std::move(error);
  }

  int Opens() const { return count(opens_); }
  int Closes() const { return count(closes_); }
  int Reads() const { return count(reads_); }
  int OpenedFocus() const { return count(openedFocus_); }
  std::vector<int> FocusSets() const {
    std::lock_guard lock(mu_);
    return focusSets_;
  }
  std::vector<bridge::SteadyTime> FocusReadsAt() const {
    std::lock_guard lock(mu_);
    return focusReadsAt_;
  }
  // Waits (real time, bounded) until `condition` holds of the counts.
  bool WaitFor(const std::function<bool(const FakeCapture&)>& condition) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      lock.unlock();
      const bool met = condition(*this);
      lock.lock();
      return met;
    });
  }
  // Waits until a read is waiting for a scripted frame.
  bool WaitReading() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ > 0; });
  }

  // The backend over this state; `clock` stamps the focus reads.
  bridge::CaptureBackend Backend(std::shared_ptr<bridge::CameraClock> clock = nullptr) {
    return bridge::CaptureBackend{
        .list = [this] {
          std::lock_guard lock(mu_);
          return listing_;
        },
        .choose = [this](const std::string& setting) -> bridge::ChosenCamera {
          std::lock_guard lock(mu_);
          if (!listing_.error.empty()) return {{}, listing_.error};
          for (const auto& entry : listing_.cameras) {
            if (setting.empty() || entry.device == setting) return {entry, ""};
          }
          return {{}, "no camera at " + setting};
        },
        .open = [this, clock](const std::string& setting, int width, int height,
                              int focus) -> bridge::OpenedDevice {
          std::lock_guard lock(mu_);
          ++opens_;
          changed_.notify_all();
          if (!openError_.empty()) return {.error = openError_};
          bridge::CameraEntry entry = listing_.cameras.empty() ? bridge::CameraEntry{} : listing_.cameras.front();
          for (const auto& listed : listing_.cameras) {
            if (listed.device == setting) entry = listed;
          }
          openedFocus_ = focus;
          return {std::make_unique<Device>(*this, clock), entry, width > 0 ? width : 640, height > 0 ? height : 480, ""};
        }};
  }

 private:
  using Script = std::variant<bridge::JPEG, Failure>;

  class Device final : public bridge::VideoDevice {
   public:
    Device(FakeCapture& owner, std::shared_ptr<bridge::CameraClock> clock) : owner_(owner), clock_(std::move(clock)) {}
    ~Device() override {
      std::lock_guard lock(owner_.mu_);
      ++owner_.closes_;
      owner_.changed_.notify_all();
    }
    Picture ReadFrame() override { return owner_.read(); }
    FocusValue Focus() override {
      std::lock_guard lock(owner_.mu_);
      if (clock_) owner_.focusReadsAt_.push_back(clock_->Now());
      if (!owner_.focusError_.empty()) return {0, owner_.focusError_};
      return {owner_.deviceFocus_, ""};
    }
    std::string SetFocus(int value) override {
      std::lock_guard lock(owner_.mu_);
      if (!owner_.focusError_.empty()) return owner_.focusError_;
      owner_.focusSets_.push_back(value);
      return "";
    }

   private:
    FakeCapture& owner_;
    std::shared_ptr<bridge::CameraClock> clock_;
  };

  void add(Script script) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(script));
    changed_.notify_all();
  }

  bridge::VideoDevice::Picture read() {
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ended_ || auto_ || !script_.empty(); });
    --waiting_;
    if (ended_) return {nullptr, "the fake camera ended"};
    if (script_.empty()) {
      const auto pace = pace_;
      lock.unlock();
      std::this_thread::sleep_for(pace);
      lock.lock();
      ++reads_;
      changed_.notify_all();
      return {autoFrame_, ""};
    }
    Script next = std::move(script_.front());
    script_.pop_front();
    ++reads_;
    changed_.notify_all();
    if (auto* failure = std::get_if<Failure>(&next)) return {nullptr, failure->error};
    return {std::get<bridge::JPEG>(next), ""};
  }

  int count(const int& field) const {
    std::lock_guard lock(mu_);
    return field;
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Script> script_;
  bool auto_ = false;
  std::chrono::milliseconds pace_{0};
  bridge::JPEG autoFrame_;
  bool ended_ = false;
  std::string openError_;
  bridge::CameraListing listing_{{{"Fake Camera", "/dev/video-fake"}}, ""};
  int deviceFocus_ = 0;
  std::string focusError_;
  int opens_ = 0;
  int closes_ = 0;
  int reads_ = 0;
  int waiting_ = 0;
  int openedFocus_ = 0;
  std::vector<int> focusSets_;
  std::vector<bridge::SteadyTime> focusReadsAt_;
};

}  // namespace fakecamera
