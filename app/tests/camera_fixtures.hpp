#pragma once

// The camera underlay's rig: an application state over the fake engine, a
// fake bridge to put in use, and camera models and pictures to hand it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QScrollArea>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/engine.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/camera/camera_calibrations.hpp"
#include "app/laser/bridge/bridge_readings.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/state/app_state.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "testkit/fake_bridge.hpp"
#include "app/startup.hpp"

namespace app_testing {

// Whether the widget named `name` shows whole in the scrolled view of the
// line-up sheet `sheet`.
inline bool inSheetView(QWidget* sheet, const char* name) {
  auto* scroller = sheet ? sheet->findChild<QScrollArea*>("sheetScroller") : nullptr;
  QWidget* shown = sheet ? sheet->findChild<QWidget*>(name) : nullptr;
  if (!scroller || !shown || !shown->isVisible()) return false;
  const QRect box(shown->mapTo(scroller->viewport(), QPoint(0, 0)), shown->size());
  return scroller->viewport()->rect().contains(box);
}

// The line-ups sent to the bridge (PUT), leaving out the reads of a sync.
inline std::vector<testkit::FakeBridge::Request> lineUpsSent(const testkit::FakeBridge& bridge) {
  std::vector<testkit::FakeBridge::Request> sent;
  for (auto& request : bridge.Requests("/api/camera/calibration"))
    if (request.method == "PUT") sent.push_back(std::move(request));
  return sent;
}

// Whether a real bridge's laser takes commands: idle, and its settings read
// (the bridge asks "$$" a moment after the banner and refuses commands
// until answered), which the status shows as the machine's bed.
inline bool takesCommands(const std::optional<BridgeStatus>& status) {
  return status && status->machine.connected && status->machine.status && status->machine.status->state == "Idle" &&
         status->machine.machine && status->machine.machine->bedSize();
}

// A line-up the application's model check takes.
inline Json cameraModel(double calibratedAt, double k1 = 0) {
  return Json{{"homography", {1, 0, 0, 0, 1, 0, 0, 0, 1}}, {"k1", k1}, {"k2", 0}, {"rmsMM", 0.4},
              {"width", 64}, {"height", 48}, {"dots", 48}, {"calibratedAt", calibratedAt}};
}

// A 100 × 50 mm card found on the bed, as the engine's material finder answers it.
inline const Json foundPiece = {{"shape", "rectangle"},
                                {"outline", {{100, 100}, {200, 100}, {200, 150}, {100, 150}}},
                                {"center", {150, 125}},
                                {"size", {100, 50}},
                                {"angle", 0}};

// A honeycomb bed seen from above, with a birch card laid on it, turned a little.
inline std::string bedPicture(bool withCard) {
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(QColor(52, 54, 58));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(88, 90, 96), 1.2));
  for (int x = 0; x < 640; x += 16) painter.drawLine(x, 0, x, 480);
  for (int y = 0; y < 480; y += 16) painter.drawLine(0, y, 640, y);
  if (withCard) {
    painter.translate(330, 250);
    painter.rotate(-8);
    painter.fillRect(QRectF(-150, -95, 300, 190), QColor(226, 204, 160));
  }
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPG", 92);
  return bytes.toStdString();
}

inline std::string jpegOf(QColor colour, int width = 64, int height = 48) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

inline std::string base64Of(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// The engine's picture form of one row of pixels, each {r, g, b, a}.
inline Json enginePicture(const std::vector<std::array<unsigned char, 4>>& row) {
  std::string rgba;
  for (const auto& pixel : row) rgba.append(reinterpret_cast<const char*>(pixel.data()), 4);
  return Json{{"width", row.size()}, {"height", 1}, {"rgba", base64Of(rgba)}};
}

inline testkit::FakeBridge::Reply frameReply(const std::string& bytes, int number) {
  return {200, bytes, "image/jpeg", {{"X-Frame", std::to_string(number)}}};
}

class CameraRig : public ::testing::Test {
 protected:
  // The fake engine's script for the test; "open" keeps its empty 400 × 300 design.
  void start(const Json& script = Json::object()) {
    control.script(script.dump().c_str());
    state = startup::loadState(platform, engine);
    CameraUnderlay& made = state->underlay();
    made.rest = std::chrono::milliseconds(20);
    made.retryWait = std::chrono::milliseconds(50);
    made.moves = {std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(20)};
  }
  CameraUnderlay& underlay() { return state->underlay(); }
  void useBridge() {
    bool done = false;
    state->laser().useBridge("127.0.0.1", bridge.Port(), [&](std::optional<BridgeError> failure) {
      EXPECT_FALSE(failure) << failure->sentence();
      done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }));
  }
  void storeModel(const Json& model) { CameraCalibrations::save(state->prefs(), model, "Fake laser"); }
  std::vector<Json> seen(std::string_view command) const { return requestsSeen(control, command); }

  Folder folder;
  FakePlatform platform{folder.path / "data" / "Morv"};
  Engine engine = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control;
  testkit::FakeBridge bridge;
  std::unique_ptr<AppState> state;
};

}  // namespace app_testing

namespace app_testing {

// A camera of the given pixels (64 × 48 unless told) looking straight down
// on the whole bed, the bed's back edge along its top row.
inline Json overheadModel(double bedWidth, double bedHeight, int across = 64, int down = 48) {
  return Json{{"homography", {across / bedWidth, 0, 0, 0, -down / bedHeight, down, 0, 0, 1}},
              {"k1", 0}, {"k2", 0}, {"rmsMM", 0.1}, {"width", across}, {"height", down}, {"dots", 48},
              {"calibratedAt", 1.7e9}};
}

}  // namespace app_testing
