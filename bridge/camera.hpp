#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/text.hpp"

namespace bridge {

struct Config;
class Router;

// What a bridge without a capture backend says to every camera request.
inline constexpr std::string_view noCameraSentence =
    "this build of the bridge can't use a camera — it needs 64-bit Linux";
inline constexpr std::string_view cameraOffSentence = "the camera is turned off in the bridge's settings";

struct CameraEntry {
  std::string name;
  std::string device;
  friend bool operator==(const CameraEntry&, const CameraEntry&) = default;
};

struct CameraListing {
  std::vector<CameraEntry> cameras;
  std::string error;  // "" or why the devices couldn't be listed
};

using SteadyTime = std::chrono::steady_clock::time_point;

// The camera's sense of time: its intervals and waits, so tests can drive them.
class CameraClock {
 public:
  virtual ~CameraClock() = default;
  virtual SteadyTime Now() = 0;
  // Returns once `done` holds or `deadline` has come. `done` is looked at
  // again on every Wake.
  virtual void WaitUntil(SteadyTime deadline, const std::function<bool()>& done) = 0;
  virtual void Wake() = 0;
};

// The real clock, steady time.
std::unique_ptr<CameraClock> SteadyCameraClock();

using JPEG = std::shared_ptr<const std::string>;

// An open capture device. Every call may come from any thread.
class VideoDevice {
 public:
  virtual ~VideoDevice() = default;  // closes the device
  // The next JPEG picture, waiting for it; a failure fills `error`.
  struct Picture {
    JPEG jpeg;
    std::string error;
  };
  virtual Picture ReadFrame() = 0;
  struct FocusValue {
    int value = 0;
    std::string error;
  };
  virtual FocusValue Focus() = 0;
  // Negative: automatic focus. Answers "" or the failure.
  virtual std::string SetFocus(int value) = 0;
};

struct OpenedDevice {
  std::unique_ptr<VideoDevice> device{};  // none on failure
  CameraEntry camera{};
  int width = 0;
  int height = 0;
  std::string error{};
};

struct ChosenCamera {
  CameraEntry camera;
  std::string error;  // "" or why no camera answers the setting
};

// The capture devices of the computer. Empty functions: the bridge has no
// backend. `setting` is the settings' cameraDevice: empty for the first camera.
struct CaptureBackend {
  std::function<CameraListing()> list;
  // Which camera the setting names, without opening it.
  std::function<ChosenCamera(const std::string& setting)> choose;
  // Opens it at the size (0 by 0: the backend's own choice) and applies the
  // saved focus (negative: automatic).
  std::function<OpenedDevice(const std::string& setting, int width, int height, int focus)> open;

  explicit operator bool() const { return static_cast<bool>(open); }
};

// The capture backend this build has: V4L2 on Linux.
CaptureBackend SystemCaptureBackend();

struct CameraInfo {
  bool available = false;
  std::string name{};
  std::string device{};
  int width = 0;
  int height = 0;
  bool running = false;
  std::string error{};
  std::optional<int> focus{};  // none: automatic
  friend bool operator==(const CameraInfo&, const CameraInfo&) = default;
};

// The JSON of GET /api/camera: empty texts, a 0 size and automatic focus left out.
std::string CameraInfoJSON(const CameraInfo& info);

struct CameraFrame {
  JPEG jpeg;  // none on failure
  std::uint64_t number = 0;
  std::string error;
};

struct FocusOutcome {
  int focus = -1;     // the value saved, -1 for automatic
  std::string error;  // "" or the failure; a save failure comes with `focus`
};

// The bridge's camera: one capture loop opened on demand, serving the newest
// frame to every waiter, closed 15 s after the last request.
class Camera {
 public:
  using SettingsGetter = std::function<Config()>;
  // The settings store's Update: "" or the save failure.
  using SettingsUpdater = std::function<std::string(const std::function<void(Config&)>&)>;

  struct Parts {
    SettingsGetter settings;
    SettingsUpdater save;  // none: nothing is saved
    CaptureBackend backend;
    LogFunction log;
    std::shared_ptr<CameraClock> clock;  // none: the steady clock
  };

  explicit Camera(Parts parts);
  // Ends the capture loop and waits for it.
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // The newest frame numbered above `after`, waiting up to `limit` or until
  // `givenUp` holds (looked at every tenth of a second); starts the capture
  // loop when it isn't running.
  CameraFrame Frame(std::uint64_t after, std::chrono::nanoseconds limit,
                    const std::function<bool()>& givenUp = {});
  // Never opens the device.
  CameraInfo Info();
  // With `lock`, keeps the focus autofocus found; otherwise sets `value`.
  FocusOutcome SetFocus(bool lock, int value);
  // The next request opens the device now in the settings; a remembered
  // failure is forgotten.
  void Restart();
  // The capture devices, or the backend's (or the no-backend) sentence.
  CameraListing List() const;

  CameraClock& Clock() { return *clock_; }

 private:
  using Wake = std::shared_ptr<std::atomic<bool>>;
  void run();
  void fail(const std::string& error);
  void fireLocked();

  const Parts parts_;
  const std::shared_ptr<CameraClock> clock_;

  std::mutex mu_;
  JPEG frame_;
  std::uint64_t seq_ = 0;
  SteadyTime at_{};
  Wake next_;
  bool running_ = false;
  SteadyTime lastWant_{};
  SteadyTime openedAt_{};
  std::optional<SteadyTime> failedAt_;
  std::string err_;
  CameraInfo info_;
  std::shared_ptr<VideoDevice> dev_;
  bool restart_ = false;
  bool ending_ = false;
  std::thread loop_;
};

// GET /api/camera, POST /api/camera/focus, GET /api/camera/frame and
// GET /api/camera/stream. The camera must outlive the router.
void CameraRoutes(Router& router, Camera& camera);

// At most this many picture streams at once; one more ends at once, headers
// and no part, so streams never take the threads a stop request needs.
inline constexpr int maxPictureStreams = 16;

}  // namespace bridge
