#pragma once

// Set-ups of the picture section and sheet tests: small pictures, a state
// over the fake or the real engine, scoped to a shown window.
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>
#include <vector>

#include "app/base/engine.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/sheet.hpp"
#include "fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace app_testing {

// A PNG of one colour, base64.
inline std::string flatPng(QColor colour, QSize size = {8, 6}) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(colour);
  return pngBase64(picture);
}

// A photo-like PNG, base64: a dark ring and a dark square on a light sky.
inline std::string ringPhoto() {
  QImage picture(240, 160, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 240, 160);
  sky.setColorAt(0, QColor(0xE8, 0xF0, 0xF8));
  sky.setColorAt(1, QColor(0xB0, 0xC4, 0xDE));
  painter.fillRect(picture.rect(), sky);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x20, 0x20, 0x30), 14));
  painter.drawEllipse(QPointF(80, 80), 45, 45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x40, 0x30, 0x20));
  painter.drawRect(150, 50, 60, 60);
  painter.setBrush(QColor(0xF0, 0xE0, 0xD0));
  painter.drawRect(170, 70, 20, 20);
  painter.end();
  return pngBase64(picture);
}

// An RGBA answer of burnPreviewImage: w × h pixels of one grey.
inline Json rgbaAnswer(int width, int height, int grey) {
  QByteArray bytes;
  for (int i = 0; i < width * height; ++i) bytes.append(char(grey)).append(char(grey)).append(char(grey)).append(char(255));
  return Json{{"width", width}, {"height", height}, {"rgba", bytes.toBase64().toStdString()}};
}

// The picture entry of a view, as the engine lists it.
inline Json pictureEntry(const std::string& id, const std::string& layer, Json tone = Json{{"brightness", 0.0}, {"contrast", 0.0}, {"gamma", 1.0}}) {
  return Json{{"id", id},
              {"name", "cat"},
              {"kind", "image"},
              {"layer", layer},
              {"layers", {layer}},
              {"rev", "1"},
              {"tone", std::move(tone)},
              {"placement", {{"x", 10.0}, {"y", 20.0}, {"width", 60.0}, {"height", 40.0}, {"rotation", 0.0}}},
              {"localSize", {60.0, 40.0}},
              {"bounds", {10.0, 20.0, 60.0, 40.0}},
              {"lines", Json::array()}};
}

inline Json imageLayer(const std::string& id, const std::string& name, const std::string& dither, double interval) {
  return Json{{"id", id}, {"name", name}, {"colorHex", "#333333"}, {"mode", "image"}, {"dither", dither}, {"interval", interval}};
}

// A view holding `shapes` on `layers`, the first shape selected.
inline Json viewOf(Json layers, Json shapes) {
  Json selection = Json::array();
  if (!shapes.empty()) selection.push_back(shapes[0]["id"]);
  return Json{{"ok",
               {{"bed", {{"width", 400.0}, {"height", 300.0}, {"maxPower", 1000.0}}},
                {"burnBounds", nullptr},
                {"canRedo", false},
                {"canUndo", false},
                {"currentLayer", layers.empty() ? Json("") : layers[0]["id"]},
                {"layers", std::move(layers)},
                {"origin", {{"anchor", "bottomLeft"}, {"mode", "bed"}}},
                {"selection", std::move(selection)},
                {"shapes", std::move(shapes)}}}};
}

// The state over an engine, scoped to a shown window.
struct PictureRig {
  enum class Over { fakeEngine, realEngine };
  explicit PictureRig(Over over = Over::fakeEngine)
      : fake(over == Over::fakeEngine), engine(Engine::open({fake ? MORV_FAKE_ENGINE : MORV_ENGINE_LIBRARY})) {}
  // Loads the state; over the fake engine `script` is its script first.
  void start(const Json& script = Json::object()) {
    if (fake) control.script(script.dump().c_str());
    state = startup::loadState(platform, engine);
    scope = std::make_unique<AppScope>(*state, host.window);
  }
  std::vector<Json> requests(std::string_view command = {}) const { return requestsSeen(control, command); }
  sheets::Sheet* sheet() const { return host.window.findChild<sheets::Sheet*>("sheet"); }

  Folder folder;
  FakePlatform platform{folder.path / "Morv"};
  bool fake;
  Engine engine;
  FakeEngineControl control;
  std::unique_ptr<AppState> state;
  TestWindow host{1000, 800};
  std::unique_ptr<AppScope> scope;
};

}  // namespace app_testing
