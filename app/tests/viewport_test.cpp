// The bed viewport: the mapping both ways, fitting with its margin, and the
// zoom clamp.
#include <gtest/gtest.h>

#include <cmath>

#include "app/design/canvas/viewport.hpp"

namespace {

constexpr double tolerance = 1e-9;

void expectNear(QPointF actual, QPointF expected) {
  EXPECT_NEAR(actual.x(), expected.x(), tolerance);
  EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

TEST(BedViewport, MapsBothWaysAndFlipsAboutTheBedHeight) {
  BedViewport initial;
  // A bed point lands at offset + scale * (x, bedHeight - y), so with the defaults y 390 lands at
  // 400 - 390 = 10.
  expectNear(initial.toScreen({0, 400}), {0, 0});
  expectNear(initial.toScreen({10, 390}), {10, 10});
  BedViewport zoomed{3.7, {-120.5, 33.25}, 250};
  // Points off the bed must come back too, so neither mapping may clamp to the bed.
  for (const QPointF p : {QPointF(0, 0), QPointF(12.5, -7), QPointF(400, 250), QPointF(-3, 1000)}) {
    expectNear(zoomed.toBed(zoomed.toScreen(p)), p);
  }
}

TEST(BedViewport, FitCentresTheBedWithItsMargin) {
  struct Case {
    const char* name;
    QSizeF bed, canvas;
    double scale;
    QPointF offset;
  };
  // The smaller of (canvas - 48) / bed over the two axes is the scale, and the offset centres the
  // result. In the second row min(10, 5) = 5 and x is (1048 - 500) / 2 = 274; in the third 0.05 is
  // raised to 0.2 and (548 - 2000) / 2 = -726.
  const Case cases[] = {
      {"both axes agree", {400, 300}, {848, 648}, 2, {24, 24}},
      {"the height decides", {100, 100}, {1048, 548}, 5, {274, 24}},
      {"a huge bed stops at the floor and overflows evenly", {10000, 10000}, {548, 548}, 0.2, {-726, -726}},
      {"a tiny bed may pass the zoom limit", {1, 1}, {1048, 1048}, 1000, {24, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BedViewport v;
    v.fit(c.bed, c.canvas);
    EXPECT_NEAR(v.scale, c.scale, tolerance);
    expectNear(v.offset, c.offset);
    // The vertical flip uses this height, so a fit that left the old one would shift the bed.
    EXPECT_EQ(v.bedHeight, c.bed.height());
  }
}

TEST(BedViewport, FitBeforeTheFirstLayoutChangesNothing) {
  const BedViewport before{2.5, {7, 9}, 123};
  for (const auto& [bed, canvas] : {std::pair{QSizeF(400, 300), QSizeF(0, 0)}, std::pair{QSizeF(0, 300), QSizeF(800, 600)},
                                    std::pair{QSizeF(400, -1), QSizeF(800, 600)}}) {
    BedViewport v = before;
    v.fit(bed, canvas);
    EXPECT_EQ(v, before);
  }
}

TEST(BedViewport, ZoomKeepsTheFocalPointAndClamps) {
  BedViewport v{2, {24, 24}, 300};
  const QPointF focal(300, 200);
  const QPointF under = v.toBed(focal);
  // The focal point lies over bed point (138, 212); at scale 3 it stays there only if the offset
  // becomes (-114, -64).
  v.zoom(focal, 1.5);
  EXPECT_NEAR(v.scale, 3, tolerance);
  expectNear(v.toBed(focal), under);

  // At a limit a further step in the same direction changes nothing.
  BedViewport top{80, {5, 6}, 300};
  top.zoom(focal, 1.1);
  EXPECT_EQ(top, (BedViewport{80, {5, 6}, 300}));
  BedViewport bottom{0.2, {5, 6}, 300};
  bottom.zoom(focal, 0.5);
  EXPECT_EQ(bottom, (BedViewport{0.2, {5, 6}, 300}));

  // Where the clamp binds, the offset moves by the ratio applied.
  BedViewport near{60, {0, 0}, 300};
  near.zoom({100, 0}, 2);
  EXPECT_EQ(near.scale, 80);
  // 120 is cut to 80, so the ratio is 4/3 and x becomes about -33.3; the requested factor 2 would
  // give -100.
  expectNear(near.offset, {100 - 100 * 80.0 / 60, 0});
}

}  // namespace
