#pragma once

// The camera picture under the design, and the material piece found on the
// bed. While the picture is switched on, one picture loop runs for the
// bridge in use: each new camera frame is flattened onto the bed by the
// engine with that bridge's camera model and published for the canvas.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/base/json.hpp"
#include "app/design/camera/camera_moves.hpp"

class AppState;
class BridgeController;

class CameraUnderlay : public QObject {
  Q_OBJECT

 public:
  // Listens to the laser controller; the loop starts at its next change or
  // when the picture is switched on, not here. Each bridge that comes into
  // use has its stored line-up synced once, after its first status.
  explicit CameraUnderlay(AppState& state);
  ~CameraUnderlay() override;

  // The preference "camera.underlay", false when absent.
  bool enabled() const;
  // Stores the preference, drops the picture when switched off, restarts
  // the loop and notifies.
  void setEnabled(bool on);

  // The flattened bed picture (3 pixels per mm, top row at the back), or a
  // null picture.
  const QImage& image() const { return image_; }
  // Advanced by every start and stop of the loop.
  std::uint64_t generation() const { return generation_; }
  // The bridge the current loop runs for, or null.
  BridgeController* bridge() const;

  // The bed the camera steps park the head on, mm: the laser's when it
  // reports one, else the design's, so a park never drives past the
  // machine's own end.
  std::pair<double, double> parkingBed() const;

  // The preference "material.thickness", mm, 0 when absent: the surface
  // height above the bed the pictures are flattened at.
  double thickness() const;
  void setThickness(double mm);

  // Material finding. `material` is the engine's DetectedMaterial (null for
  // none); `working` is set only while an operation runs; `problem` stays
  // until the next operation starts.
  const Json& material() const { return material_; }
  const std::optional<std::string>& label() const { return label_; }
  const std::optional<std::string>& working() const { return working_; }
  const std::optional<std::string>& problem() const { return problem_; }

  // The bridge's empty-bed picture in the data folder's "Camera" folder,
  // which is made here with its parents; the file may not exist.
  std::filesystem::path emptyBedFile(const std::string& bridgeKey) const;
  // The picture's last change, or none when there is no file.
  std::optional<std::filesystem::file_time_type> emptyBedDate(const std::string& bridgeKey) const;
  // Parks the head and keeps a fresh picture as the bridge's empty bed;
  // the material found before is forgotten. Never fails: a failure ends in
  // `problem`. `done` runs at the end.
  void rememberEmptyBed(BridgeController& bridge, std::function<void()> done = {});
  // Parks the head, takes a picture and has the engine compare it with the
  // empty bed. Never fails: a failure ends in `problem`.
  void findMaterial(BridgeController& bridge, std::function<void()> done = {});
  void forgetMaterial();
  // The stored model's "cameraHeight" in mm, or none.
  std::optional<double> cameraHeight(const std::string& bridgeKey) const;
  // Stores the height in the bridge's model and shares it (not awaited).
  void setCameraHeight(BridgeController& bridge, double mm);

  // Waits of the loop and of the head moves; tests shrink them.
  std::chrono::milliseconds rest{500};         // after each new picture
  std::chrono::milliseconds retryWait{2000};   // after a failed picture
  std::chrono::milliseconds syncEvery{30000};  // between syncs of the model
  CameraMoves::Timing moves;

 signals:
  void changed();

 private:
  struct Step {
    std::optional<std::string> working = std::nullopt;
    std::optional<std::string> problem = std::nullopt;
    bool clearProblem = false;
  };
  void set(Step step);
  void follow();
  void syncNewBridge();
  void restart(BridgeController* wanted);
  void run(std::uint64_t generation, QPointer<BridgeController> bridge, std::int64_t after,
           std::optional<std::chrono::steady_clock::time_point> lastSync);
  void picture(std::uint64_t generation, QPointer<BridgeController> bridge, std::int64_t after,
               std::chrono::steady_clock::time_point lastSync);
  std::pair<double, double> bed() const;

  AppState& state_;
  QImage image_;
  Json material_;
  std::optional<std::string> label_;
  std::optional<std::string> working_;
  std::optional<std::string> problem_;
  std::uint64_t generation_ = 0;
  QPointer<BridgeController> bridge_;
  // The bridge in use last seen, and whether its first sync is still due.
  QPointer<BridgeController> syncedFor_;
  bool syncDue_ = false;
};

namespace camera_alignment {

// The engine's picture {"width", "height", "rgba": base64 of width × height
// RGBA pixels, rows from the top} as a picture; none when it doesn't read or
// its pixels don't match its size.
std::optional<QImage> engineImage(const Json& picture);

}  // namespace camera_alignment
