#include "bridge/camera.hpp"

#include <condition_variable>

#include "bridge/config.hpp"
#include "bridge/json_writer.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

using namespace std::chrono_literals;

constexpr auto idleClose = 15s;
constexpr auto failureMemory = 3s;
constexpr auto freshness = 2s;
constexpr auto focusFirstFrame = 6s;
constexpr auto focusSettle = 2500ms;
// How often a waiter for a frame looks whether its asker has given up.
constexpr auto givenUpLook = 100ms;

constexpr std::string_view lateSentence = "the camera didn't send a picture in time";
constexpr std::string_view closedSentence = "the camera closed; try again";

class SteadyClock final : public CameraClock {
 public:
  SteadyTime Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(SteadyTime deadline, const std::function<bool()>& done) override {
    std::unique_lock lock(mu_);
    changed_.wait_until(lock, deadline, done);
  }
  void Wake() override {
    // Taken so that a waiter between its look at `done` and its sleep
    // can't miss this.
    { std::lock_guard lock(mu_); }
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
};

std::string whole(std::int64_t value) { return grbl::FormatInt(value); }

}  // namespace

std::unique_ptr<CameraClock> SteadyCameraClock() { return std::make_unique<SteadyClock>(); }

std::string CameraInfoJSON(const CameraInfo& info) {
  JSONWriter out;
  out.BeginObject();
  out.Key("available");
  out.Bool(info.available);
  if (!info.name.empty()) {
    out.Key("name");
    out.String(info.name);
  }
  if (!info.device.empty()) {
    out.Key("device");
    out.String(info.device);
  }
  if (info.width != 0) {
    out.Key("width");
    out.Int(info.width);
  }
  if (info.height != 0) {
    out.Key("height");
    out.Int(info.height);
  }
  out.Key("running");
  out.Bool(info.running);
  if (!info.error.empty()) {
    out.Key("error");
    out.String(info.error);
  }
  if (info.focus) {
    out.Key("focus");
    out.Int(*info.focus);
  }
  out.EndObject();
  return out.Text();
}

Camera::Camera(Parts parts)
    : parts_(std::move(parts)),
      clock_(parts_.clock ? parts_.clock : std::shared_ptr<CameraClock>(SteadyCameraClock())),
      next_(std::make_shared<std::atomic<bool>>(false)) {}

Camera::~Camera() {
  std::thread loop;
  {
    std::lock_guard lock(mu_);
    ending_ = true;
    restart_ = true;
    loop = std::move(loop_);
  }
  if (loop.joinable()) loop.join();
}

void Camera::fireLocked() {
  *next_ = true;
  next_ = std::make_shared<std::atomic<bool>>(false);
  clock_->Wake();
}

CameraFrame Camera::Frame(std::uint64_t after, std::chrono::nanoseconds limit,
                          const std::function<bool()>& givenUp) {
  const SteadyTime deadline = clock_->Now() + limit;
  for (;;) {
    Wake wake;
    std::string error;
    std::thread finished;
    {
      std::lock_guard lock(mu_);
      const SteadyTime now = clock_->Now();
      lastWant_ = now;
      if (!running_ && !ending_) {
        if (failedAt_ && now - *failedAt_ < failureMemory) return {nullptr, 0, err_};
        running_ = true;
        err_.clear();
        // The loop before this one has ended: it marks itself stopped last.
        finished = std::move(loop_);
        loop_ = std::thread([this] { run(); });
      }
      if (frame_ && seq_ > after && now - at_ < freshness) return {frame_, seq_, ""};
      wake = next_;
      error = err_;
    }
    if (finished.joinable()) finished.join();
    const SteadyTime now = clock_->Now();
    if (now >= deadline || (givenUp && givenUp())) {
      return {nullptr, 0, error.empty() ? std::string(lateSentence) : error};
    }
    clock_->WaitUntil(givenUp ? std::min(deadline, now + givenUpLook) : deadline, [&wake] { return wake->load(); });
  }
}

void Camera::run() {
  Config config;
  {
    std::lock_guard lock(mu_);
    restart_ = ending_;
  }
  config = parts_.settings();
  if (config.cameraDevice == "off") return fail(std::string(cameraOffSentence));
  if (!parts_.backend) return fail(std::string(noCameraSentence));
  OpenedDevice opened =
      parts_.backend.open(config.cameraDevice, config.cameraWidth, config.cameraHeight, config.cameraFocus);
  if (!opened.device) return fail(opened.error);

  parts_.log("camera: " + opened.camera.name + " on " + opened.camera.device + " at " + whole(opened.width) +
             " × " + whole(opened.height));
  std::shared_ptr<VideoDevice> device(std::move(opened.device));
  {
    std::lock_guard lock(mu_);
    info_ = CameraInfo{.available = true,
                       .name = opened.camera.name,
                       .device = opened.camera.device,
                       .width = opened.width,
                       .height = opened.height};
    dev_ = device;
    openedAt_ = clock_->Now();
  }

  bool restarted = false;
  bool ending = false;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      restarted = restart_;
      ending = ending_;
      if (restarted || clock_->Now() - lastWant_ > idleClose) break;
    }
    VideoDevice::Picture picture = device->ReadFrame();
    if (!picture.jpeg) {
      {
        std::lock_guard lock(mu_);
        dev_.reset();
      }
      // Closed before the failure is told, so the next open finds it free.
      device.reset();
      return fail(picture.error);
    }
    std::lock_guard lock(mu_);
    frame_ = std::move(picture.jpeg);
    ++seq_;
    at_ = clock_->Now();
    fireLocked();
  }

  // The camera going away with the bridge is no event of its own.
  if (!ending) {
    parts_.log(restarted ? "camera: closed, switching to the camera in the settings"
                         : "camera: closed, nobody watching");
  }
  {
    std::lock_guard lock(mu_);
    dev_.reset();
  }
  device.reset();
  std::lock_guard lock(mu_);
  running_ = false;
  frame_.reset();
  fireLocked();
}

void Camera::fail(const std::string& error) {
  if (error != cameraOffSentence) parts_.log("camera: " + error);
  std::lock_guard lock(mu_);
  running_ = false;
  frame_.reset();
  err_ = error;
  failedAt_ = clock_->Now();
  fireLocked();
}

void Camera::Restart() {
  std::lock_guard lock(mu_);
  if (running_) restart_ = true;
  err_.clear();
  failedAt_.reset();
}

CameraListing Camera::List() const {
  if (!parts_.backend.list) return {{}, std::string(noCameraSentence)};
  return parts_.backend.list();
}

CameraInfo Camera::Info() {
  CameraInfo info;
  bool running = false;
  std::string error;
  {
    std::lock_guard lock(mu_);
    info = info_;
    running = running_;
    error = err_;
  }
  const Config config = parts_.settings();
  if (!running) {
    if (config.cameraDevice == "off") {
      return CameraInfo{.available = false, .running = false, .error = std::string(cameraOffSentence)};
    }
    const ChosenCamera chosen = parts_.backend.choose ? parts_.backend.choose(config.cameraDevice)
                                                      : ChosenCamera{{}, std::string(noCameraSentence)};
    if (!chosen.error.empty()) return CameraInfo{.available = false, .running = false, .error = chosen.error};
    // The size is that of the last time a device was open.
    info.available = true;
    info.name = chosen.camera.name;
    info.device = chosen.camera.device;
  }
  info.running = running;
  info.error = error;
  info.focus = config.cameraFocus >= 0 ? std::optional<int>(config.cameraFocus) : std::nullopt;
  return info;
}

FocusOutcome Camera::SetFocus(bool lock, int value) {
  const CameraFrame first = Frame(0, focusFirstFrame);
  if (!first.jpeg) return {-1, first.error};
  std::shared_ptr<VideoDevice> device;
  SteadyTime openedAt;
  {
    std::lock_guard guard(mu_);
    device = dev_;
    openedAt = openedAt_;
  }
  if (!device) return {-1, std::string(closedSentence)};

  const auto sleepUntil = [this](SteadyTime until) { clock_->WaitUntil(until, [] { return false; }); };
  if (lock) {
    // Autofocus needs a moment on the scene before its value is worth keeping.
    if (parts_.settings().cameraFocus < 0) {
      sleepUntil(openedAt + focusSettle);
    } else {
      if (std::string failed = device->SetFocus(-1); !failed.empty()) return {-1, failed};
      sleepUntil(clock_->Now() + focusSettle);
    }
    const VideoDevice::FocusValue found = device->Focus();
    if (!found.error.empty()) return {-1, found.error};
    value = found.value;
  }
  if (std::string failed = device->SetFocus(value); !failed.empty()) return {-1, failed};

  const int saved = value < 0 ? -1 : value;
  std::string error;
  if (parts_.save) {
    if (std::string failed = parts_.save([saved](Config& config) { config.cameraFocus = saved; });
        !failed.empty()) {
      error = "the focus is set but couldn't be saved: " + failed;
    }
  }
  parts_.log("camera: focus " + (saved < 0 ? std::string("automatic") : whole(saved)));
  return {saved, error};
}

}  // namespace bridge
