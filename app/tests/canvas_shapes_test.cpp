// The canvas's pure shape-entry functions: corners, scaling about a point,
// the one-shape resize and the colour reader.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/design/canvas/canvas_shapes.hpp"

namespace {

constexpr double tolerance = 1e-9;

// Holds just the two fields the corner test needs: six transform numbers, and the width and height
// of the local box.
Json entry(const canvas::Transform& t, double w, double h) {
  return Json{{"transform", {t[0], t[1], t[2], t[3], t[4], t[5]}}, {"localSize", {w, h}}};
}

// The corner `corner` of a placement, turned about its centre as the engine turns it.
QPointF cornerOf(const canvas::Placement& p, int corner) {
  // The x and y of a placement are the low corner of the box before turning, so the turn is
  // applied to offsets from the centre and not to x and y themselves.
  const double theta = p.at("rotation") * std::numbers::pi / 180;
  // Corners run 0 to 3 from low x, low y through high x, low y, the order rectCorners also gives,
  // so corners 0 and 2 are opposite, as are 1 and 3.
  const double gx = corner == 1 || corner == 2 ? 1 : -1;
  const double gy = corner == 2 || corner == 3 ? 1 : -1;
  const double dx = gx * p.at("width") / 2;
  const double dy = gy * p.at("height") / 2;
  return {p.at("x") + p.at("width") / 2 + dx * std::cos(theta) - dy * std::sin(theta),
          p.at("y") + p.at("height") / 2 + dx * std::sin(theta) + dy * std::cos(theta)};
}

void expectNear(QPointF actual, QPointF expected, double within = tolerance) {
  EXPECT_NEAR(actual.x(), expected.x(), within);
  EXPECT_NEAR(actual.y(), expected.y(), within);
}

TEST(CanvasShapes, CornersFollowTheTransformAndRectanglesNumberAlike) {
  // Turned a quarter about the origin, then moved to (50, 10).
  const auto corners = canvas::cornersOf(entry({0, 1, -1, 0, 50, 10}, 20, 10));
  // Local (x, y) lands on (50 - y, 10 + x), so the local corner (20, 0) becomes (50, 30).
  expectNear(corners[0], {50, 10});
  expectNear(corners[1], {50, 30});
  expectNear(corners[2], {40, 30});
  expectNear(corners[3], {40, 10});
  const auto box = canvas::rectCorners(QRectF(1, 2, 3, 4));
  expectNear(box[0], {1, 2});
  expectNear(box[1], {4, 2});
  expectNear(box[2], {4, 6});
  expectNear(box[3], {1, 6});
  EXPECT_EQ(canvas::boundsOf(Json{{"bounds", {1.0, 2.0, 3.0, 4.0}}}), QRectF(1, 2, 3, 4));
}

TEST(CanvasShapes, ScaledAboutMovesTheCentreAwayFromThePoint) {
  // The centre (15, 20) lies (5, 10) from the fixed point; doubled, it moves to (20, 30), and
  // taking off half the new size gives (10, 10) again. The extra key checks that unrelated entries
  // pass through.
  const canvas::Placement p{{"x", 10}, {"y", 10}, {"width", 10}, {"height", 20}, {"rotation", 30}, {"extra", 7}};
  const auto scaled = canvas::scaledAbout(p, {10, 10}, 2);
  EXPECT_EQ(scaled.at("width"), 20);
  EXPECT_EQ(scaled.at("height"), 40);
  EXPECT_EQ(scaled.at("x"), 10);  // the point was the bottom-left corner: it stays
  EXPECT_EQ(scaled.at("y"), 10);
  EXPECT_EQ(scaled.at("rotation"), 30);
  EXPECT_EQ(scaled.at("extra"), 7);
}

TEST(CanvasShapes, ResizeKeepsTheOppositeCornerAndTheRotation) {
  struct Case {
    const char* name;
    double rotation;
    int corner;
    QPointF to;  // relative to the dragged corner's start
    bool keep;
    double width, height;  // expected; negative: only the ratio 2:1 is checked
  };
  // With proportions kept, a drag of (10, 1) asks for ratios 1.5 and 1.1, and 1.5 gives 30 by 15.
  // Dragged past the opposite corner, each side stops at 0.5 when free; when kept, the shorter
  // side stops there and the longer stays twice that.
  const Case cases[] = {
      {"corner 2 outwards, free", 0, 2, {5, 3}, false, 25, 13},
      {"corner 0 inwards, free", 0, 0, {4, 2}, false, 16, 8},
      {"keep proportions takes the larger ratio", 0, 2, {10, 1}, true, 30, 15},
      {"rotated 30 degrees, kept, from corner 2", 30, 2, {6, 9}, true, -1, -1},
      {"rotated 30 degrees, free, along its own x axis", 30, 1, {8 * std::cos(std::numbers::pi / 6), 8 * std::sin(std::numbers::pi / 6)}, false, 28, 10},
      {"across the opposite corner never mirrors", 0, 2, {-40, -30}, false, 0.5, 0.5},
      {"across it with proportions kept", 0, 2, {-40, -30}, true, 1, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const canvas::Placement start{{"x", 100}, {"y", 50}, {"width", 20}, {"height", 10}, {"rotation", c.rotation}};
    // The drag target is an absolute position, so the case's offset is added to the turned corner.
    const QPointF from = cornerOf(start, c.corner);
    const auto result = canvas::resized(start, c.corner, from + c.to, c.keep);
    EXPECT_EQ(result.at("rotation"), c.rotation);
    if (c.width > 0) {
      EXPECT_NEAR(result.at("width"), c.width, 1e-9);
      EXPECT_NEAR(result.at("height"), c.height, 1e-9);
    } else {
      EXPECT_NEAR(result.at("width") / result.at("height"), 2, 1e-9);
      EXPECT_GT(result.at("width"), 20);
    }
    // Turned corners are compared because a resize moves the centre, so x and y may change even
    // though this corner stays put.
    const int opposite = (c.corner + 2) % 4;
    expectNear(cornerOf(result, opposite), cornerOf(start, opposite), 1e-9);
  }
}

TEST(CanvasShapes, HexColourReadsTheLow24BitsOpaque) {
  struct Case {
    const char* text;
    QRgb colour;
  };
  // Eight digits lose their top byte, so 80FF0000 reads as opaque FF0000. Text that is not wholly
  // a hex number, such as "12 34", gives the grey 888888.
  const Case cases[] = {
      {"#1E90FF", 0xFF1E90FF}, {"1E90FF", 0xFF1E90FF}, {"#80FF0000", 0xFFFF0000}, {"##00ff00", 0xFF00FF00},
      {"none", 0xFF888888},    {"", 0xFF888888},        {"#", 0xFF888888},          {"12 34", 0xFF888888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canvas::hexColour(c.text).rgba(), c.colour);
  }
}

}  // namespace
