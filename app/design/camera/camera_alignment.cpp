/*
 * Runs a loop that asks the bridge for camera frames, has the engine flatten them onto the bed and
 * publishes the picture through changed(). Control goes from restart to run to picture, then by a
 * timer back to run; the frame number and last sync time travel along as arguments. Each restart
 * advances generation_, and a step carrying an older value leaves the picture alone. QPointers
 * cover objects destroyed during a wait. On laser changes, follow moves the loop to the bridge in
 * use.
 */
#include "app/design/camera/camera_alignment.hpp"

#include <QByteArray>
#include <QTimer>
#include <cstring>
#include <stdexcept>

#include "app/base/engine.hpp"
#include "app/design/camera/camera_calibrations.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"

namespace {

// Far above any flattened bed (3 pixels per mm), so a bad answer can't ask
// for a picture that exhausts memory.
constexpr std::int64_t largestSide = 30000;
// Needed besides the side limit: 30000 × 30000 passes that but is 900 million pixels. At 4 bytes a
// pixel this cap allows 800 MB at most.
constexpr std::int64_t mostPixels = 200'000'000;

// Answers 0 for a missing or non-integer member, which engineImage refuses like a real zero.
std::int64_t whole(const Json& picture, const char* key) {
  auto found = picture.find(key);
  if (found == picture.end() || !found->is_number_integer()) return 0;
  return found->get<std::int64_t>();
}

}  // namespace

namespace camera_alignment {

std::optional<QImage> engineImage(const Json& picture) {
  if (!picture.is_object()) return std::nullopt;
  const std::int64_t width = whole(picture, "width");
  const std::int64_t height = whole(picture, "height");
  // The sides are limited before they are multiplied, so the product can't overflow.
  if (width <= 0 || height <= 0 || width > largestSide || height > largestSide || width * height > mostPixels)
    return std::nullopt;
  auto rgba = picture.find("rgba");
  if (rgba == picture.end() || !rgba->is_string()) return std::nullopt;
  const std::string& text = rgba->get_ref<const std::string&>();
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  // A 1200 × 900 picture needs rows of 4800 bytes and 4,320,000 bytes in all; with fewer, the copy
  // below would read past the end.
  if (!decoded || static_cast<std::size_t>(decoded.decoded.size()) != rowBytes * static_cast<std::size_t>(height))
    return std::nullopt;
  QImage image(int(width), int(height), QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(image.scanLine(y), decoded.decoded.constData() + rowBytes * static_cast<std::size_t>(y), rowBytes);
  return image;
}

}  // namespace camera_alignment

CameraUnderlay::CameraUnderlay(AppState& state) : state_(state) {
  connect(&state_.laser(), &LaserController::changed, this, &CameraUnderlay::follow);
}

CameraUnderlay::~CameraUnderlay() = default;

BridgeController* CameraUnderlay::bridge() const { return bridge_.data(); }

bool CameraUnderlay::enabled() const { return state_.prefs().truth("camera.underlay").value_or(false); }

void CameraUnderlay::setEnabled(bool on) {
  state_.reportSave(state_.prefs().set("camera.underlay", on));
  if (!on) image_ = QImage();
  // Null, when switching off, only advances generation_, which ends the running loop.
  restart(on ? state_.laser().bridge() : nullptr);
  emit changed();
}

double CameraUnderlay::thickness() const { return state_.prefs().number("material.thickness").value_or(0); }

// No restart is needed: the loop reads thickness() anew for each frame that arrives.
void CameraUnderlay::setThickness(double mm) {
  state_.reportSave(state_.prefs().set("material.thickness", mm));
  emit changed();
}

std::pair<double, double> CameraUnderlay::bed() const {
  const Json& view = state_.view();
  auto number = [](const Json& bed, const char* key) {
    auto found = bed.find(key);
    return found != bed.end() && found->is_number() ? found->get<double>() : 0.0;
  };
  if (!view.is_object()) return {0, 0};
  auto bed = view.find("bed");
  if (bed == view.end() || !bed->is_object()) return {0, 0};
  return {number(*bed, "width"), number(*bed, "height")};
}

std::pair<double, double> CameraUnderlay::parkingBed() const {
  if (auto size = state_.laser().bedSize()) return {size->width, size->height};
  return bed();
}

void CameraUnderlay::follow() {
  // Comes first, as the return below would skip it while the picture is off.
  syncNewBridge();
  BridgeController* wanted = enabled() ? state_.laser().bridge() : nullptr;
  if (wanted == bridge_.data()) return;
  restart(wanted);
}

// A line-up stored on the bridge from another computer is taken once for
// each bridge that comes into use, whether the picture is on or not. Only
// after its first status: before it the bridge's key is its address, and
// the model would be filed under the wrong name.
void CameraUnderlay::syncNewBridge() {
  BridgeController* inUse = state_.laser().bridge();
  // syncedFor_ turns null when its bridge is destroyed, so a new bridge at the same address still
  // counts as new.
  if (inUse != syncedFor_.data()) {
    syncedFor_ = inUse;
    syncDue_ = inUse != nullptr;
  }
  if (!syncDue_ || !inUse || inUse->disposed() || !inUse->status()) return;
  // Cleared before the call, so a changed() arriving during the sync can't start a second one.
  syncDue_ = false;
  QPointer<CameraUnderlay> self(this);
  CameraCalibrations::sync(state_.prefs(), *inUse, [self] {
    // The menu and the material card read the store again.
    if (self) emit self->changed();
  });
}

void CameraUnderlay::restart(BridgeController* wanted) {
  // If a loop of generation 4 is waiting for a frame, this makes it 5 and the frame is dropped on
  // arrival.
  ++generation_;
  bridge_ = wanted;
  if (wanted) run(generation_, QPointer<BridgeController>(wanted), 0, std::nullopt);
}

// One turn of the picture loop: the model synced every so often, then one
// frame flattened. Every step after a wait tests the generation first, so a
// late answer of an old loop is dropped.
void CameraUnderlay::run(std::uint64_t generation, QPointer<BridgeController> bridge, std::int64_t after,
                         std::optional<std::chrono::steady_clock::time_point> lastSync) {
  if (generation != generation_ || !bridge || bridge->disposed()) return;
  const auto now = std::chrono::steady_clock::now();
  // The first turn has no lastSync and so syncs. With the default waits, later turns go straight
  // to picture until more than 30 s have passed since that sync began.
  if (lastSync && now - *lastSync <= syncEvery) return picture(generation, bridge, after, *lastSync);
  QPointer<CameraUnderlay> self(this);
  CameraCalibrations::sync(state_.prefs(), *bridge, [self, generation, bridge, after, now] {
    if (!self || generation != self->generation_ || !bridge || bridge->disposed()) return;
    self->picture(generation, bridge, after, now);
  });
}

void CameraUnderlay::picture(std::uint64_t generation, QPointer<BridgeController> bridge, std::int64_t after,
                             std::chrono::steady_clock::time_point lastSync) {
  const std::optional<Json> model = CameraCalibrations::load(state_.prefs(), bridge->bridgeName());
  // No timer is set here, so the loop ends until restart begins a new one.
  if (!model) {
    image_ = QImage();
    emit changed();
    return;
  }
  QPointer<CameraUnderlay> self(this);
  bridge->client().cameraFrame(after, [self, generation, bridge, after, lastSync,
                                       model = *model](BridgeResult<BridgeFrame> frame) {
    if (!self || generation != self->generation_) return;
    CameraUnderlay& underlay = *self;
    std::int64_t next = after;
    try {
      if (!frame.ok()) throw *frame.error;
      // Taken before flattening, so the retry moves past a frame that won't flatten: if after is 7
      // and frame 8 fails, it passes 8. When no frame came, it passes 7 again.
      next = frame.value->frame;
      const auto [width, height] = underlay.bed();
      const QByteArray jpeg = QByteArray::fromRawData(frame.value->jpeg.data(), qsizetype(frame.value->jpeg.size()));
      Json arguments{{"model", model}, {"width", width}, {"height", height}, {"surface", underlay.thickness()},
                     {"jpeg", jpeg.toBase64().toStdString()}};
      // Cleared only once toBase64 has made its own copy, since the QByteArray above borrows these
      // bytes.
      frame.value->jpeg.clear();
      std::optional<QImage> flat = camera_alignment::engineImage(underlay.state_.engine().call("flattenBed", arguments));
      if (!flat) throw std::runtime_error("unreadable flattened picture");
      // Tested again in case the loop was stopped or restarted during the engine call.
      if (generation != underlay.generation_) return;
      underlay.image_ = std::move(*flat);
      emit underlay.changed();
      QTimer::singleShot(underlay.rest, &underlay, [self, generation, bridge, next, lastSync] {
        if (self) self->run(generation, bridge, next, lastSync);
      });
    } catch (const std::exception&) {
      // Not shown: the picture simply stops changing until a frame flattens.
      emit underlay.changed();
      QTimer::singleShot(underlay.retryWait, &underlay, [self, generation, bridge, next, lastSync] {
        if (self) self->run(generation, bridge, next, lastSync);
      });
    }
  });
}
