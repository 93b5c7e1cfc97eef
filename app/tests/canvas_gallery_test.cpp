// A picture of the design canvas to be looked at: a drawing of two colours,
// a text's outline, a photo, a selection and the marks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <map>
#include <memory>

#include "app/base/engine.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/state/app_state.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

// Makes an upright shape at its natural size: the transform only moves it to the box's corner, so
// its lines are given from (0, 0) in the shape's own mm. A scaled shape needs localSize and
// transform set again afterwards.
Json entry(const std::string& id, const std::string& kind, const std::string& layer, QRectF box, Json lines,
           std::vector<std::string> layers) {
  return Json{{"id", id},
              {"kind", kind},
              {"layer", layer},
              {"layers", Json(layers)},
              {"rev", "1"},
              {"placement", {{"height", box.height()}, {"rotation", 0.0}, {"width", box.width()}, {"x", box.x()}, {"y", box.y()}}},
              {"localSize", {box.width(), box.height()}},
              {"transform", {1.0, 0.0, 0.0, 1.0, box.x(), box.y()}},
              {"bounds", {box.x(), box.y(), box.width(), box.height()}},
              {"lines", std::move(lines)}};
}

Json flat(const QPolygonF& ring) {
  Json points = Json::array();
  for (const QPointF& p : ring) {
    points.push_back(p.x());
    points.push_back(p.y());
  }
  return points;
}

// A star on the fill layer with a round hole, and a spiral on the line layer.
Json drawing() {
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    // Ten points 36 degrees apart, starting straight up, with radius 40 for even i and 18 for odd:
    // five tips and five notches about (40, 40).
    const double r = i % 2 ? 18 : 40;
    const double a = M_PI / 2 + i * M_PI / 5;
    star << QPointF(40 + r * std::cos(a), 40 + r * std::sin(a));
  }
  QPolygonF hole;
  for (int i = 0; i < 48; ++i) hole << QPointF(40 + 8 * std::cos(i * M_PI / 24), 40 + 8 * std::sin(i * M_PI / 24));
  QPolygonF spiral;
  for (int i = 0; i < 300; ++i) {
    // The last angle is 299 * 0.06 = 17.94 radians, nearly three turns, and the radius grows from
    // 3 to about 42.5.
    const double a = i * 0.06;
    spiral << QPointF(40 + (3 + a * 2.2) * std::cos(a), 40 + (3 + a * 2.2) * std::sin(a));
  }
  return Json::array({Json{{"closed", true}, {"layer", "Fill"}, {"points", flat(star)}},
                      Json{{"closed", true}, {"layer", "Fill"}, {"points", flat(hole)}},
                      Json{{"closed", false}, {"layer", "Cut"}, {"points", flat(spiral)}}});
}

// "Morv" in outlines, y up as the engine sends a text's lines.
Json textOutline(QSizeF& size) {
  QPainterPath path;
  path.addText(0, 0, QFont("DejaVu Sans", 40), "Morv");
  const QRectF box = path.boundingRect();
  size = box.size();
  Json lines = Json::array();
  for (QPolygonF ring : path.toSubpathPolygons()) {
    // Moves the outline's left edge to x 0 and turns y over, since a painter path has y down: the
    // box's bottom becomes 0 and its top the height. The ring is a copy, so it can be changed in
    // place.
    for (QPointF& p : ring) p = QPointF(p.x() - box.left(), box.bottom() - p.y());
    lines.push_back(Json{{"closed", true}, {"layer", "Cut"}, {"points", flat(ring)}});
  }
  return lines;
}

std::string photo() {
  QImage picture(160, 120, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, 120);
  sky.setColorAt(0, QColor(0x87, 0xCE, 0xEB));
  sky.setColorAt(1, QColor(0xF4, 0xA4, 0x60));
  // A new QImage holds undefined pixels, so the sky is filled over the whole picture before
  // anything else.
  painter.fillRect(picture.rect(), sky);
  painter.setBrush(QColor(0xFF, 0xD7, 0x00));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(110, 40), 18, 18);
  painter.setBrush(QColor(0x2E, 0x8B, 0x57));
  painter.drawPolygon(QPolygonF{{0, 120}, {50, 60}, {90, 100}, {120, 70}, {160, 120}});
  painter.end();
  return app_testing::pngBase64(picture);
}

// The canvas over `state`, the bed fitted, once the picture `pictureId` is
// decoded, saved in the gallery as `name`.
void saveCanvas(AppState& state, const std::string& pictureId, const QString& name) {
  // Order matters: the canvas is declared after the window and so destroyed before it, which keeps
  // the window from deleting a child that lives on the stack.
  DesignController controller;
  app_testing::TestWindow window(1000, 760);
  DesignCanvas canvas(state, controller, &window.window);
  canvas.setGeometry(0, 0, 1000, 760);
  canvas.show();
  // Comes after setGeometry, because the fit is worked out from the canvas's size.
  controller.viewport.fit({400, 300}, QSizeF(canvas.size()));
  // The wait keeps the event loop running for up to 20 s while the picture is decoded. A failed
  // ASSERT leaves this function alone; the test that called it goes on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return canvas.scene().pictures->count(pictureId) == 1; }, 20000));
  QDir().mkpath(MORV_GALLERY_DIR);
  ASSERT_TRUE(canvas.grab().save(QString(MORV_GALLERY_DIR) + "/" + name));
}

TEST(CanvasGallery, ADesignWithADrawingATextAndAPhoto) {
  QSizeF textSize;
  const Json text = textOutline(textSize);
  Json picture = entry("P", "image", "Image", {230, 150, 120, 90}, Json::array(), {"Image"});
  // entry() takes the shape to be unscaled, so the next two lines replace what it set: the outline
  // keeps its own units and the transform shrinks it to 0.8. A point at local x 100 lands at 60 +
  // 0.8 * 100 = 140 on the bed.
  Json words = entry("T", "text", "Cut", {60, 200, textSize.width() * 0.8, textSize.height() * 0.8}, text, {"Cut"});
  words["localSize"] = {textSize.width(), textSize.height()};
  words["transform"] = {0.8, 0.0, 0.0, 0.8, 60.0, 200.0};
  const Json view = {
      {"bed", {{"height", 300.0}, {"maxPower", 1000.0}, {"width", 400.0}}},
      {"layers",
       {Json{{"id", "Cut"}, {"colorHex", "#1E90FF"}, {"mode", "line"}, {"visible", true}},
        Json{{"id", "Fill"}, {"colorHex", "#E5383B"}, {"mode", "fill"}, {"visible", true}},
        Json{{"id", "Image"}, {"colorHex", "#333333"}, {"mode", "image"}, {"visible", true}}}},
      {"origin", {{"anchor", "bottomLeft"}, {"mode", "laserPosition"}}},
      {"burnBounds", {40.0, 40.0, 310.0, 230.0}},
      {"selection", {"T"}},
      {"shapes", {entry("D", "vector", "Fill", {40, 40, 80, 80}, drawing(), {"Cut", "Fill"}), words, picture}}};

  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "data");
  Engine engine = Engine::open({MORV_FAKE_ENGINE});
  app_testing::FakeEngineControl control;
  // Set before loadState, so that opening the design finds the view scripted here; the photo is
  // the reply to imageData.
  control.script(Json{{"open", {{"ok", view}}}, {"imageData", {{"ok", photo()}}}}.dump().c_str());
  auto state = startup::loadState(platform, engine);
  saveCanvas(*state, "P", "canvas.png");
}

// The same through the real engine: a drawing imported, a text and a photo
// added, laid apart on the bed.
TEST(CanvasGallery, ADesignMadeByTheEngine) {
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "home");
  Engine engine = Engine::open({MORV_ENGINE_LIBRARY});
  auto state = startup::loadState(platform, engine);
  ASSERT_TRUE(state);
  // 80 mm over a viewBox of 80 units makes one unit 1 mm. The even-odd rule leaves the inner
  // circle as a hole whichever way it runs, and its arc ends at 40.01 because SVG drops an arc
  // whose two ends are equal.
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="80mm" height="80mm" viewBox="0 0 80 80">
    <path d="M40 2 L50 28 L78 30 L56 48 L63 76 L40 60 L17 76 L24 48 L2 30 L30 28 Z
             M40 32 A8 8 0 1 0 40.01 32 Z" fill="#E5383B" stroke="none" fill-rule="evenodd"/>
    <circle cx="40" cy="40" r="36" fill="none" stroke="#1E90FF"/></svg>)";
  const auto base64 = [](const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); };
  ASSERT_EQ(state->run("importDrawing", Json{{"kind", "svg"}, {"data", base64(svg)}, {"name", "star.svg"}}), "");
  ASSERT_EQ(state->run("addText", Json{{textSettingsMember, {{"string", "Morv"}, {"fontName", "DejaVuSans"}, {"size", 30.0}}}}), "");
  ASSERT_EQ(state->run("addImage", Json{{"data", photo()}, {"name", "sky.png"}}), "");
  const Json& shapes = state->view()["shapes"];
  ASSERT_EQ(shapes.size(), 3u);
  // Where each kind goes; a text keeps its size.
  const std::map<std::string, QRectF> places = {
      {"vector", QRectF(40, 40, 100, 100)}, {"text", QRectF(60, 200, 0, 0)}, {"image", QRectF(230, 150, 120, 90)}};
  Json placements = Json::object();
  std::string pictureId;
  for (const Json& shape : shapes) {
    const std::string kind = shape["kind"].get<std::string>();
    // Checked first, since at() would throw on a kind that isn't in the map.
    ASSERT_EQ(places.count(kind), 1u) << kind;
    const QRectF place = places.at(kind);
    // Starts from the engine's own placement, so whatever isn't set below, such as the rotation,
    // stays as it was.
    Json placement = shape["placement"];
    placement["x"] = place.x();
    placement["y"] = place.y();
    // A rectangle of no size counts as empty, which is how the text's 0 × 0 entry leaves its width
    // and height alone.
    if (!place.isEmpty()) {
      placement["width"] = place.width();
      placement["height"] = place.height();
    }
    placements[shape["id"].get<std::string>()] = placement;
    if (kind == "image") pictureId = shape["id"].get<std::string>();
  }
  ASSERT_EQ(state->run("setPlacements", Json{{"placements", placements}}), "");
  ASSERT_FALSE(pictureId.empty());
  saveCanvas(*state, pictureId, "canvas_engine.png");
}

}  // namespace
