// The canvas painter, probed pixel by pixel: the grid at two scales, fill
// layers with even-odd holes, the origin and job-origin marks, pictures under
// their transform, the selection over hidden layers, and dashes laid by length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/base/engine.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/canvas_outlines.hpp"
#include "app/design/canvas/canvas_painter.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/canvas/thin_lines.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dashes.hpp"
#include "canvas_fixtures.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace {

using app_testing::square;

// A frame of the canvas over `view` (its "ok"), 900 × 700 pixels.
QImage paint(const Json& answer, BedViewport viewport, const std::unordered_map<std::string, QImage>& pictures = {},
            bool thinOutlines = true, canvas::OutlineCache* outlines = nullptr, std::size_t threads = 0,
            canvas::ShapesPicture* kept = nullptr) {
  QImage frame(900, 700, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&frame);
  CanvasScene scene;
  scene.view = &answer["ok"];
  scene.viewport = viewport;
  scene.pictures = &pictures;
  scene.thinOutlines = thinOutlines;
  scene.outlines = outlines;
  scene.threads = threads;
  scene.shapesPicture = kept;
  paintCanvas(painter, frame.size(), scene);
  return frame;
}

int darkness(const QImage& frame, int x, int y) { return 255 - qRed(frame.pixel(x, y)); }

bool near(QRgb actual, QRgb expected, int within = 3) {
  return std::abs(qRed(actual) - qRed(expected)) <= within && std::abs(qGreen(actual) - qGreen(expected)) <= within &&
         std::abs(qBlue(actual) - qBlue(expected)) <= within;
}

MATCHER_P(IsColour, expected, "") {
  *result_listener << "rgb " << std::hex << (arg & 0xFFFFFF);
  return near(arg, expected);
}

MATCHER_P2(IsColourWithin, expected, within, "") {
  *result_listener << "rgb " << std::hex << (arg & 0xFFFFFF);
  return near(arg, expected, within);
}

TEST(CanvasPainter, TheGridShowsTenMillimetreLinesOnlyWhenTheyAreEightPixelsApart) {
  const Json bare = app_testing::view({});
  // Offsets of half a pixel put the lines on pixel centres.
  const QImage fine = paint(bare, {0.8, {20.5, 20.5}, 300});
  EXPECT_EQ(darkness(fine, 24, 104), 0) << "between lines";
  EXPECT_GT(darkness(fine, 28, 104), 3) << "a minor line at 10 mm";
  EXPECT_GT(darkness(fine, 60, 104), darkness(fine, 28, 104) + 10) << "a major line at 50 mm";

  const QImage coarse = paint(bare, {0.79, {20.5, 20.5}, 300});
  EXPECT_EQ(darkness(coarse, 28, 80), 0) << "no line at 10 mm";
  EXPECT_GT(std::max(darkness(coarse, 59, 80), darkness(coarse, 60, 80)), 10) << "the 50 mm line is major";

  // A 305 mm bed ends its lines at 300 mm; a 300 mm bed draws one on its border.
  EXPECT_EQ(canvas::gridStep(0.79), 50);
  EXPECT_EQ(canvas::gridStep(0.8), 10);
}

TEST(CanvasPainter, FillLayersTintTheirAreasWithEvenOddHoles) {
  auto donut = [](const std::string& layer) {
    Json shape = square("D", 100, 100, 40, 40, layer);
    shape["lines"] = Json::array({Json{{"closed", true}, {"layer", layer}, {"points", {0.0, 0.0, 40.0, 0.0, 40.0, 40.0, 0.0, 40.0}}},
                                  Json{{"closed", true}, {"layer", layer}, {"points", {10.0, 10.0, 30.0, 10.0, 30.0, 30.0, 10.0, 30.0}}}});
    return shape;
  };
  const BedViewport v{2, {20, 20}, 300};
  const auto at = [&](const QImage& frame, double x, double y) {
    const QPointF p = v.toScreen({x, y});
    return frame.pixel(int(p.x()), int(p.y()));
  };
  const QImage filled = paint(app_testing::view({donut("L2")}), v);
  EXPECT_THAT(at(filled, 105, 123), IsColour(qRgb(255, 191, 191))) << "the ring: red at a quarter";
  EXPECT_THAT(at(filled, 123, 123), IsColour(qRgb(255, 255, 255))) << "the hole";
  EXPECT_THAT(at(filled, 145, 123), IsColour(qRgb(255, 255, 255))) << "outside";
  const QRgb edge = at(filled, 100, 123);  // the outline in full colour, partly covering its pixel
  EXPECT_GT(qRed(edge), 240);
  EXPECT_LT(qGreen(edge), 100);

  const QImage lined = paint(app_testing::view({donut("L1")}), v);
  EXPECT_THAT(at(lined, 105, 123), IsColour(qRgb(255, 255, 255))) << "a line layer fills nothing";
  EXPECT_LT(qRed(at(lined, 100, 123)), 140);
}

TEST(CanvasPainter, AShapeOnTwoLayersDrawsEachPathWithItsOwnLayer) {
  // Two squares in one shape: the left on the line layer L1, the right on the fill layer L2.
  Json shape = square("S", 103, 100, 60, 20);
  shape["layers"] = {"L1", "L2"};
  shape["lines"] = Json::array({Json{{"closed", true}, {"layer", "L1"}, {"points", {0.0, 0.0, 20.0, 0.0, 20.0, 20.0, 0.0, 20.0}}},
                                Json{{"closed", true}, {"layer", "L2"}, {"points", {40.0, 0.0, 60.0, 0.0, 60.0, 20.0, 40.0, 20.0}}},
                                Json{{"closed", false}, {"layer", "L2"}, {"points", {30.0, 13.0}}}});
  const BedViewport v{2, {20, 20}, 300};
  const auto at = [&](const QImage& frame, double x, double y) {
    const QPointF p = v.toScreen({x, y});
    return frame.pixel(int(p.x()), int(p.y()));
  };
  Json answer = app_testing::view({shape});
  const QImage both = paint(answer, v);
  EXPECT_LT(qRed(at(both, 103, 113)), 140) << "the left square's edge in blue";
  EXPECT_THAT(at(both, 153, 113), IsColour(qRgb(255, 191, 191))) << "the right square tinted red";
  answer["ok"]["layers"][0]["visible"] = false;
  const QImage oneHidden = paint(answer, v);
  EXPECT_THAT(at(oneHidden, 103, 113), IsColour(qRgb(255, 255, 255)));
  EXPECT_THAT(at(oneHidden, 153, 113), IsColour(qRgb(255, 191, 191)));
}

TEST(CanvasPainter, TheOriginMarksTheBedsCornerAndTheJobOriginItsAnchor) {
  Json answer = app_testing::view({});
  const BedViewport v{2, {20, 20}, 300};
  const QImage bedOnly = paint(answer, v);
  // An L of 18 pixels up and right from the bottom-left corner at (20, 620).
  EXPECT_THAT(bedOnly.pixel(20, 610), IsColour(qRgb(0xFF, 0x5A, 0x1F)));
  EXPECT_THAT(bedOnly.pixel(30, 620), IsColour(qRgb(0xFF, 0x5A, 0x1F)));
  EXPECT_THAT(bedOnly.pixel(20, 598), testing::Not(IsColour(qRgb(0xFF, 0x5A, 0x1F))));

  struct Case {
    const char* name;
    const char* mode;
    const char* anchor;
    Json bounds;
    QPointF mark;  // bed mm, or (-1, -1) for none
  };
  const Case cases[] = {
      {"bottom right", "laserPosition", "bottomRight", {10.0, 20.0, 30.0, 40.0}, {40, 20}},
      {"centre", "laserPosition", "center", {10.0, 20.0, 30.0, 40.0}, {25, 40}},
      {"an unknown anchor is the top left", "laserPosition", "middle", {10.0, 20.0, 30.0, 40.0}, {10, 60}},
      {"bed mode has no mark", "bed", "bottomRight", {10.0, 20.0, 30.0, 40.0}, {-1, -1}},
      {"no burn bounds, no mark", "laserPosition", "bottomRight", nullptr, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer["ok"]["origin"] = {{"anchor", c.anchor}, {"mode", c.mode}};
    answer["ok"]["burnBounds"] = c.bounds;
    const QImage frame = paint(answer, v);
    const QPointF mark = c.mark.x() < 0 ? v.toScreen({40, 20}) : v.toScreen(c.mark);
    // 10 pixels right of the mark, on its horizontal line.
    const QRgb probe = frame.pixel(int(mark.x()) + 10, int(mark.y()));
    if (c.mark.x() < 0) {
      EXPECT_GT(qGreen(probe), 200);
    } else {
      EXPECT_LT(qGreen(probe), 150);
      EXPECT_GT(qRed(probe), 200);
      EXPECT_EQ(canvas::jobOriginPoint(c.bounds, c.anchor), c.mark);
    }
  }
}

TEST(CanvasPainter, PicturesFillTheirLocalBoxTopRowUpAndHideWithTheirLayer) {
  QImage upright(1, 2, QImage::Format_RGB32);
  upright.setPixel(0, 0, qRgb(255, 0, 0));  // the first row is the top
  upright.setPixel(0, 1, qRgb(0, 255, 0));
  Json picture = square("P", 100, 100, 40, 20, "L2");
  picture["kind"] = "image";
  picture["lines"] = Json::array();
  // Turned a quarter: local x runs up the bed, local y to the left.
  picture["transform"] = {0.0, 1.0, -1.0, 0.0, 100.0, 100.0};
  const BedViewport v{2, {20, 20}, 300};
  const auto at = [&](const QImage& frame, double x, double y) {
    const QPointF p = v.toScreen({x, y});
    return frame.pixel(int(p.x()), int(p.y()));
  };
  const std::unordered_map<std::string, QImage> pictures{{"P", upright}};
  const QImage frame = paint(app_testing::view({picture}), v, pictures);
  // Local (23, 17) is in the top half, on the bed at (83, 123); local (23, 3) at (97, 123).
  EXPECT_THAT(at(frame, 83, 123), IsColour(qRgb(255, 0, 0)));
  EXPECT_THAT(at(frame, 97, 123), IsColour(qRgb(0, 255, 0)));
  EXPECT_THAT(at(frame, 103, 123), IsColour(qRgb(255, 255, 255)));

  Json hidden = app_testing::view({picture});
  hidden["ok"]["layers"][1]["visible"] = false;
  EXPECT_THAT(at(paint(hidden, v, pictures), 83, 123), IsColour(qRgb(255, 255, 255)));
  EXPECT_THAT(at(paint(app_testing::view({picture}), v), 83, 123), IsColour(qRgb(255, 255, 255)))
      << "a picture not yet decoded draws nothing";
}

TEST(CanvasPainter, TheSelectionShowsOverHiddenLayersWithHandlesOnItsCorners) {
  // Half a pixel down puts the edges at y = 103 and 123 mm on pixel centres, off the grid.
  const BedViewport v{2, {20, 20.5}, 300};
  const Json a = square("A", 103, 103, 40, 20);
  const Json b = square("B", 203, 90, 40, 50);
  const QRgb orange = qRgb(0xFF, 0x5A, 0x1F);
  const auto pixelAt = [&](const QImage& frame, QPointF bed, QPointF shift = {}) {
    const QPointF p = v.toScreen(bed) + shift;
    return frame.pixel(int(p.x()), int(p.y()));
  };
  {
    const QImage frame = paint(app_testing::view({a}, {"A"}, false, false), v);
    EXPECT_THAT(pixelAt(frame, {103, 103}), IsColour(qRgb(255, 255, 255))) << "the handle's disc on corner 0";
    EXPECT_THAT(pixelAt(frame, {103, 103}, {7, 0}), IsColour(orange)) << "its ring";
    // Along the bottom edge from corner 0: dashes 6 long every 10, fully opaque.
    EXPECT_THAT(pixelAt(frame, {103, 103}, {22, 0}), IsColour(orange));
    EXPECT_THAT(pixelAt(frame, {103, 103}, {28, 0}), IsColour(qRgb(255, 255, 255)))
        << "a gap; the hidden layer's outline is not drawn";
  }
  {
    const QImage frame = paint(app_testing::view({a, b}, {"A", "B"}, false, false), v);
    // A's top edge runs from corner 2 at (143, 123): its first dash, half opaque.
    EXPECT_THAT(pixelAt(frame, {143, 123}, {-3, 0}), IsColourWithin(qRgb(0xFF, 0xAC, 0x8F), 4));
    // No handle on A's own corner; they sit on the upright box around both.
    EXPECT_THAT(pixelAt(frame, {143, 123}, {7, 0}), IsColour(qRgb(255, 255, 255)));
    EXPECT_THAT(pixelAt(frame, {243, 90}), IsColour(qRgb(255, 255, 255)));
    EXPECT_THAT(pixelAt(frame, {243, 90}, {7, 0}), IsColour(orange));
    EXPECT_THAT(pixelAt(frame, {103, 140}, {7, 0}), IsColour(orange)) << "the box's corner 3";
  }
}

TEST(CanvasPainter, DashesAreLaidByLengthAcrossCorners) {
  // An L of 10 + 10: dashes of 8 every 13 start at 0 and 13.
  const QPolygonF path{{0, 0}, {10, 0}, {10, 10}};
  const QPainterPath dashes = dashes::along(path, false, 0, 8, 13);
  const auto rings = dashes.toSubpathPolygons();
  ASSERT_EQ(rings.size(), 2);
  EXPECT_EQ(rings[0], QPolygonF({{0, 0}, {8, 0}}));
  EXPECT_EQ(rings[1], QPolygonF({{10, 3}, {10, 10}}));  // cut at the end
  // A dash running over a corner keeps going round it.
  const auto turned = dashes::along(path, false, 6, 8, 100).toSubpathPolygons();
  ASSERT_EQ(turned.size(), 1);
  EXPECT_EQ(turned[0], QPolygonF({{6, 0}, {10, 0}, {10, 4}}));
  // A closed figure comes back to its start.
  const auto closed = dashes::along(QPolygonF{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, 36, 8, 100).toSubpathPolygons();
  ASSERT_EQ(closed.size(), 1);
  EXPECT_EQ(closed[0], QPolygonF({{0, 4}, {0, 0}}));
}

// Our thin outlines and Qt's stroker ink the same pixels: straight edges on
// and between pixel centres, slopes, a circle, on a line and a fill layer.
TEST(CanvasPainter, ThinOutlinesLieOnThePixelsOfTheStrokedOnes) {
  Json ring = square("R", 200, 60, 60, 60);
  Json ringPoints = Json::array();
  for (int i = 0; i < 90; ++i) {
    ringPoints.push_back(30 + 27 * std::cos(i * M_PI / 45));
    ringPoints.push_back(30 + 23 * std::sin(i * M_PI / 45));
  }
  ring["lines"] = Json::array({Json{{"closed", true}, {"layer", "L1"}, {"points", ringPoints}}});
  Json slopes = square("S", 40, 40, 100, 50, "L2");
  slopes["lines"] = Json::array({Json{{"closed", true}, {"layer", "L2"},
                                      {"points", {0.0, 0.0, 100.0, 0.0, 100.0, 50.0, 0.0, 50.0}}},
                                 Json{{"closed", false}, {"layer", "L2"},
                                      {"points", {10.0, 10.0, 90.0, 37.0, 60.0, 45.0, 55.0, 5.0}}}});
  const Json answer = app_testing::view({ring, slopes});
  const Json bare = app_testing::view({});
  for (const BedViewport v : {BedViewport{2, {20, 20}, 300}, BedViewport{1.37, {20.5, 20.5}, 300}}) {
    const QImage empty = paint(bare, v);
    const QImage thin = paint(answer, v, {}, true);
    const QImage stroked = paint(answer, v, {}, false);
    // How far each pixel moved from the frame without shapes, 0..255.
    auto ink = [&](const QImage& frame, int x, int y) {
      const QRgb a = frame.pixel(x, y), b = empty.pixel(x, y);
      return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    int strongThin = 0, strongStroked = 0, apart = 0;
    for (int y = 0; y < 700; ++y) {
      for (int x = 0; x < 900; ++x) {
        const int a = ink(thin, x, y), b = ink(stroked, x, y);
        strongThin += a > 96;
        strongStroked += b > 96;
        // Where one draws a line at half strength or more, the other draws it too
        // (a mitred corner's outer tip is less).
        if ((a > 128 && b < 16) || (b > 128 && a < 16)) ++apart;
      }
    }
    EXPECT_GT(strongStroked, 1000) << "scale " << v.scale;
    EXPECT_EQ(apart, 0) << "scale " << v.scale;
    EXPECT_NEAR(strongThin, strongStroked, strongStroked / 4) << "scale " << v.scale;
  }
}

// Lines kept from frame to frame follow the view: new lines under a new
// revision, the old lines moved with their shape, nothing of a removed one.
TEST(CanvasPainter, KeptLinesFollowEveryChangeOfTheView) {
  const BedViewport v{2, {20.5, 20.5}, 300};
  canvas::OutlineCache outlines;
  const auto inkAt = [&](const QImage& frame, double x, double y) {
    const QPointF p = v.toScreen({x, y});
    return 255 - qRed(frame.pixel(int(p.x()), int(p.y())));
  };
  Json shape = square("S", 103, 100, 40, 40);
  EXPECT_GT(inkAt(paint(app_testing::view({shape}), v, {}, true, &outlines), 143, 125), 100) << "the first frame";

  shape["rev"] = "2";
  shape["lines"][0]["points"] = {0.0, 0.0, 20.0, 0.0, 20.0, 40.0, 0.0, 40.0};
  const QImage changed = paint(app_testing::view({shape}), v, {}, true, &outlines);
  EXPECT_EQ(inkAt(changed, 143, 125), 0) << "the old edge is gone";
  EXPECT_GT(inkAt(changed, 123, 125), 100) << "the new edge";

  shape["transform"] = {1.0, 0.0, 0.0, 1.0, 203.0, 100.0};
  shape["bounds"] = {203.0, 100.0, 20.0, 40.0};
  const QImage moved = paint(app_testing::view({shape}), v, {}, true, &outlines);
  EXPECT_EQ(inkAt(moved, 123, 125), 0);
  EXPECT_GT(inkAt(moved, 223, 125), 100) << "moved with the same revision";

  const QImage removed = paint(app_testing::view({}), v, {}, true, &outlines);
  EXPECT_EQ(inkAt(removed, 223, 125), 0);
  // Another shape under the removed one's id and revision reads its own lines.
  Json other = square("S", 203, 100, 30, 40);
  other["rev"] = "2";
  const QImage reused = paint(app_testing::view({other}), v, {}, true, &outlines);
  EXPECT_GT(inkAt(reused, 233, 125), 100);
}

// Shapes of one revision and layer share one reading of their lines, as a
// copy does its original's; another layer or another count of lines is
// other lines, read on their own. A copy drawn from the shared reading
// shows where it lies.
TEST(CanvasPainter, ShapesOfOneRevisionAndLayerShareOneReading) {
  Json original = square("A", 50, 50, 40, 40);
  Json copy = square("B", 150, 50, 40, 40);
  Json otherLayer = square("C", 50, 150, 40, 40, "L2");
  Json moreLines = square("D", 150, 150, 40, 40);
  moreLines["lines"].push_back(Json{{"closed", false}, {"layer", "L1"}, {"points", {0.0, 0.0, 40.0, 40.0}}});
  canvas::OutlineCache outlines;
  const canvas::ShapeOutline& read = outlines.of(original);
  EXPECT_NE(read.reading, 0u);
  EXPECT_EQ(&outlines.of(copy), &read) << "a copy";
  EXPECT_NE(outlines.of(otherLayer).reading, read.reading) << "another layer";
  EXPECT_EQ(outlines.of(otherLayer).lines.at(0).layer, "L2");
  EXPECT_NE(outlines.of(moreLines).reading, read.reading) << "another count of lines";
  outlines.endFrame();
  // The original gone, its copy keeps the reading; the original back shares it again.
  const std::uint64_t held = outlines.of(copy).reading;
  outlines.endFrame();
  EXPECT_EQ(outlines.of(original).reading, held);
  outlines.endFrame();

  const BedViewport v{2, {20.5, 20.5}, 300};
  canvas::OutlineCache drawn;
  const QImage frame = paint(app_testing::view({original, copy}), v, {}, true, &drawn);
  const QPointF copyEdge = v.toScreen({190, 70});
  EXPECT_GT(darkness(frame, int(copyEdge.x()), int(copyEdge.y())), 100) << "the copy's right edge";
}

// A large design's frame is kept and the next frame starts from it when its
// first shapes are the kept ones as they were drawn: then it draws the
// picture a whole frame draws, else it draws the whole frame. Each row
// paints `before`, marks the kept picture, then paints `after`: the mark
// shows only where the picture served.
TEST(CanvasPainter, AFrameFromTheKeptPictureIsTheWholeFrame) {
  // 60,000 points: a design large enough to keep.
  Json big = square("Big", 20, 20, 300, 200);
  big["lines"] = Json::array();
  for (int row = 0; row < 60; ++row) {
    Json points = Json::array();
    for (int k = 0; k < 1000; ++k) {
      points.push_back(k * 0.3);
      points.push_back(row * 3.3 + ((k % 7) * 0.4));
    }
    big["lines"].push_back(Json{{"closed", false}, {"layer", "L1"}, {"points", points}});
  }
  Json copy = big;
  copy["id"] = "Copy";
  copy["transform"] = {1.0, 0.0, 0.0, 1.0, 30.0, 30.0};
  copy["bounds"] = {30.0, 30.0, 300.0, 200.0};
  Json moved = big;
  moved["transform"] = {1.0, 0.0, 0.0, 1.0, 25.0, 20.0};
  moved["bounds"] = {25.0, 20.0, 300.0, 200.0};
  const Json small = square("S", 200, 100, 40, 40);
  const Json tinted = square("T", 200, 100, 40, 40, "L2");
  Json recoloured = app_testing::view({big});
  recoloured["ok"]["layers"][0]["colorHex"] = "#00AA00";
  const BedViewport v{2, {20.5, 20.5}, 300};
  const BedViewport zoomed{2.5, {20.5, 20.5}, 300};

  struct Case {
    const char* name;
    Json before;
    Json after;
    BedViewport afterViewport;
    bool served;
  };
  const Case cases[] = {
      {"a copy above the drawing", app_testing::view({big}, {"Big"}), app_testing::view({big, copy}, {"Copy"}), v,
       true},
      {"a new selection only", app_testing::view({big}, {"Big"}), app_testing::view({big}), v, true},
      {"a small shape above", app_testing::view({big}), app_testing::view({big, small}), v, true},
      {"a shape above that tints", app_testing::view({big}), app_testing::view({big, tinted}), v, false},
      {"a shape below", app_testing::view({big}), app_testing::view({small, big}), v, false},
      {"the drawing moved", app_testing::view({big}), app_testing::view({moved}), v, false},
      {"the copy gone again", app_testing::view({big, copy}), app_testing::view({big}), v, false},
      {"a layer's colour changed", app_testing::view({big}), recoloured, v, false},
      {"another zoom", app_testing::view({big}), app_testing::view({big}), zoomed, false},
  };
  const QRgb mark = qRgb(0xFF, 0x00, 0xFF);
  for (const Case& row : cases) {
    canvas::OutlineCache outlines;
    canvas::ShapesPicture kept;
    (void)paint(row.before, v, {}, true, &outlines, 0, &kept);
    ASSERT_FALSE(kept.sheet.isNull()) << row.name;
    kept.sheet.setPixel(3, 3, mark);
    const QImage frame = paint(row.after, row.afterViewport, {}, true, &outlines, 0, &kept);
    canvas::OutlineCache fresh;
    const QImage whole = paint(row.after, row.afterViewport, {}, true, &fresh);
    EXPECT_EQ(frame.pixel(3, 3) == mark, row.served) << row.name;
    int apart = 0;
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = 0; x < frame.width(); ++x) apart += (x != 3 || y != 3) && frame.pixel(x, y) != whole.pixel(x, y);
    }
    EXPECT_EQ(apart, 0) << row.name;
  }
}

// A large design is drawn in bands of rows side by side; each pixel takes
// the same inks in the same order as in one pass: overlapping tints, rings
// turned and across bands, a shape on two layers, long level, plumb and
// steep lines through every band, and a shape reaching off the canvas.
TEST(CanvasPainter, ALargeDesignDrawnInBandsIsThePictureOfOnePass) {
  std::vector<Json> shapes;
  for (int i = 0; i < 700; ++i) {
    const double x = (i * 37) % 380, y = (i * 53) % 285, angle = i * 0.7;
    Json ring = square("R" + std::to_string(i), x, y, 24, 18, i % 3 == 0 ? "L1" : "L2");
    Json points = Json::array();
    for (int k = 0; k < 100; ++k) {
      points.push_back(12 + 11 * std::cos(k * M_PI / 50 + i));
      points.push_back(9 + 8 * std::sin(k * M_PI / 50));
    }
    ring["lines"][0]["points"] = points;
    ring["transform"] = {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), x, y};
    shapes.push_back(ring);
  }
  Json twoLayers = square("T", 150, 100, 80, 60);
  twoLayers["lines"].push_back(Json{{"closed", true}, {"layer", "L2"}, {"points", {10.0, 10.0, 70.0, 10.0, 40.0, 50.0}}});
  twoLayers["lines"].push_back(Json{{"closed", true}, {"layer", "L2"}, {"points", {30.0, 20.0, 50.0, 20.0, 40.0, 35.0}}});
  shapes.push_back(twoLayers);
  Json longLines = square("Lines", 0, 0, 400, 300);
  longLines["lines"] = Json::array({Json{{"closed", false}, {"layer", "L1"}, {"points", {3.3, 0.0, 3.3, 300.0}}},
                                     Json{{"closed", false}, {"layer", "L1"}, {"points", {0.0, 151.7, 400.0, 151.7}}},
                                     Json{{"closed", false}, {"layer", "L1"}, {"points", {10.0, 0.0, 60.0, 300.0}}},
                                     Json{{"closed", false}, {"layer", "L1"}, {"points", {0.0, 10.0, 400.0, 290.0}}}});
  shapes.push_back(longLines);
  Json beyond = square("Off", 380, -40, 120, 120, "L2");
  shapes.push_back(beyond);
  const Json answer = app_testing::view(shapes);

  const BedViewport v{2, {20.5, 20.5}, 300};
  const QImage onePass = paint(answer, v, {}, true, nullptr, 1);
  const QImage white = paint(app_testing::view({}), v, {}, true, nullptr, 1);
  ASSERT_NE(onePass, white);
  for (const std::size_t threads : {2, 3, 8}) {
    const QImage bands = paint(answer, v, {}, true, nullptr, threads);
    int apart = 0;
    for (int y = 0; y < bands.height(); ++y) {
      for (int x = 0; x < bands.width(); ++x) apart += bands.pixel(x, y) != onePass.pixel(x, y);
    }
    EXPECT_EQ(apart, 0) << threads << " threads";
  }
}

// Our even-odd fill and Qt's put the same ink on the same pixels: a hole,
// a self-crossing star, overlapping rings of one area, a sliver, a curve at
// odd fractions, and rings reaching past the picture's sides.
TEST(CanvasPainter, OurEvenOddFillLiesOnThePixelsOfQts) {
  std::vector<std::vector<QPointF>> rings;
  rings.push_back({{10.3, 10.6}, {70.2, 10.6}, {70.2, 60.9}, {10.3, 60.9}});
  rings.push_back({{25.5, 25.25}, {55.75, 25.25}, {55.75, 45.1}, {25.5, 45.1}});
  std::vector<QPointF> star, left, right, curve;
  for (int i = 0; i < 5; ++i) {
    const double angle = M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({130.4 + 40 * std::cos(angle), 45.7 - 40 * std::sin(angle)});
  }
  rings.push_back(star);
  for (int i = 0; i < 48; ++i) {
    const double angle = i * 2 * M_PI / 48;
    left.push_back({40.37 + 22.1 * std::cos(angle), 110.61 + 19.3 * std::sin(angle)});
    right.push_back({62.81 + 22.1 * std::cos(angle), 112.13 + 19.3 * std::sin(angle)});
    curve.push_back({150.27 + 31.6 * std::cos(angle), 118.44 + 11.9 * std::sin(angle)});
  }
  rings.push_back(left);
  rings.push_back(right);
  rings.push_back(curve);
  rings.push_back({{90.1, 80.2}, {195.7, 84.9}, {92.3, 81.4}});
  rings.push_back({{-20.4, 140.2}, {12.6, 150.8}, {-5.2, 175.5}});
  rings.push_back({{180.5, -10.2}, {230.3, 20.7}, {185.1, 30.3}});

  const QColor colour(30, 144, 255);
  for (const double alpha : {1.0, 0.25}) {
    QImage ours(200, 160, QImage::Format_ARGB32_Premultiplied);
    ours.fill(Qt::white);
    QImage theirs = ours;
    {
      QPainter painter(&ours);
      thin_lines::Sheet sheet(painter, QRectF(0, 0, 200, 160));
      std::vector<QPointF> points;
      std::vector<std::size_t> ends;
      for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        ends.push_back(points.size());
      }
      sheet.fillEvenOdd(points, ends, thin_lines::Ink(colour), alpha);
      sheet.drawOn(painter);
    }
    {
      QPainter painter(&theirs);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.setFillRule(Qt::OddEvenFill);
      for (const auto& ring : rings) path.addPolygon(QPolygonF(QList<QPointF>(ring.begin(), ring.end())));
      QColor tint = colour;
      tint.setAlphaF(float(alpha));
      painter.fillPath(path, tint);
    }
    int inked = 0, worst = 0;
    for (int y = 0; y < 160; ++y) {
      for (int x = 0; x < 200; ++x) {
        const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
        const int apart = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        inked += qRed(b) < 250;
        worst = std::max(worst, apart);
      }
    }
    EXPECT_GT(inked, 6000) << "alpha " << alpha;
    // Edge pixels a few levels apart at most, where Qt rounds its coverage.
    EXPECT_LE(worst, 6) << "alpha " << alpha;
    EXPECT_THAT(ours.pixel(40, 35), IsColour(theirs.pixel(40, 35))) << "the hole";
    EXPECT_THAT(ours.pixel(130, 48), IsColour(theirs.pixel(130, 48))) << "the star's middle";
    EXPECT_THAT(ours.pixel(51, 111), IsColour(qRgb(255, 255, 255))) << "where the rings overlap";
  }
}

// The canvas as the window shows it, grabbed: a filled layer with its hole.
TEST(CanvasPainter, TheGrabbedCanvasShowsTheView) {
  app_testing::Folder folder;
  app_testing::FakePlatform platform(folder.path / "data");
  Engine engine = Engine::open({MORV_FAKE_ENGINE});
  app_testing::FakeEngineControl control;
  Json donut = square("D", 100, 100, 40, 40, "L2");
  donut["lines"] = Json::array({Json{{"closed", true}, {"layer", "L2"}, {"points", {0.0, 0.0, 40.0, 0.0, 40.0, 40.0, 0.0, 40.0}}},
                                Json{{"closed", true}, {"layer", "L2"}, {"points", {10.0, 10.0, 30.0, 10.0, 30.0, 30.0, 10.0, 30.0}}}});
  control.script(Json{{"open", app_testing::view({donut})}}.dump().c_str());
  auto state = startup::loadState(platform, engine);
  DesignController controller;
  app_testing::TestWindow window;
  DesignCanvas canvas(*state, controller, &window.window);
  canvas.setGeometry(0, 0, 848, 648);
  canvas.show();
  controller.viewport.fit({400, 300}, QSizeF(canvas.size()));  // scale 2, offset (24, 24)
  const QImage frame = canvas.grab().toImage();
  const auto at = [&](double x, double y) {
    const QPointF p = controller.viewport.toScreen({x, y});
    return frame.pixel(int(p.x()), int(p.y()));
  };
  EXPECT_THAT(at(105, 123), IsColour(qRgb(255, 191, 191)));
  EXPECT_THAT(at(123, 123), IsColour(qRgb(255, 255, 255)));
  EXPECT_THAT(frame.pixel(5, 5), IsColour(qRgb(0xF2, 0xF2, 0xF7))) << "the canvas around the bed";
}

}  // namespace
