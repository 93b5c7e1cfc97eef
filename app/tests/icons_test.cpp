// The small drawn pictures: sizes, figures that scale, dash patterns that
// keep with the colour, and where the grid marks fall.
#include <gtest/gtest.h>

#include <QPainter>

#include "app/widgets/icons.hpp"

namespace {

// scale multiplies the pixel count only; the image doesn't record it, so a caller that asks for 4
// must scale its painter by 4 as well. The fill is needed because new image memory is undefined.
QImage blank(QSize size, int scale = 1) {
  QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Which pixels are drawn at all, as a string of '#' and '.'.
std::string coverage(const QImage& image) {
  // Rows follow each other without a separator, so only images of equal width compare sensibly.
  // Alpha above 96 of 255 counts as drawn.
  std::string marks;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) marks += qAlpha(image.pixel(x, y)) > 96 ? '#' : '.';
  }
  return marks;
}

TEST(Icons, SymbolsDrawTheSameFigureAtAnySize) {
  for (const SymbolKind kind : {SymbolKind::cursorArrow, SymbolKind::pencilTip, SymbolKind::checklist}) {
    QImage small = blank({24, 24});
    QImage large = blank({48, 48});
    {
      QPainter painter(&small);
      icons::paintSymbol(painter, kind, 24);
    }
    {
      QPainter painter(&large);
      icons::paintSymbol(painter, kind, 48);
    }
    // Halving smoothly averages each block of 2 × 2 pixels into one, which should come close to
    // the figure drawn at 24 directly.
    const QImage shrunk = large.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int differ = 0;
    for (int y = 0; y < 24; ++y) {
      // The comparison adds 0 or 1, so this counts pixels whose alpha is off by more than half. Up
      // to 6 of the 576 may differ, since edges are smoothed differently at the two sizes.
      for (int x = 0; x < 24; ++x) differ += std::abs(qAlpha(small.pixel(x, y)) - qAlpha(shrunk.pixel(x, y))) > 128;
    }
    EXPECT_LE(differ, 6) << int(kind);
  }
  // The arrow is filled; the checked list fills its circles.
  QImage arrow = blank({24, 24});
  QImage checked = blank({24, 24});
  QImage unchecked = blank({24, 24});
  {
    // Three painters may be active at once because each has its own image.
    QPainter a(&arrow);
    icons::paintSymbol(a, SymbolKind::cursorArrow, 24);
    QPainter c(&checked);
    icons::paintSymbol(c, SymbolKind::checklistChecked, 24);
    QPainter u(&unchecked);
    icons::paintSymbol(u, SymbolKind::checklist, 24);
  }
  EXPECT_EQ(qAlpha(arrow.pixel(8, 12)), 255);
  EXPECT_EQ(qAlpha(checked.pixel(5, 7)), 255);
  // The same point that is solid in the checked list is empty here, so the fill is what tells the
  // two apart.
  EXPECT_EQ(qAlpha(unchecked.pixel(5, 7)), 0);
  EXPECT_EQ(SymbolIcon(SymbolKind::pencilTip).size(), QSize(22, 22));
}

TEST(Icons, DashedShapesKeepTheirSizeAndPatternWhateverTheColour) {
  EXPECT_EQ(icons::dashedShapeSize(true), QSizeF(19, 19));
  EXPECT_EQ(icons::dashedShapeSize(false), QSizeF(23.75, 19));
  // The box is 23.75 wide, 1.25 times its height, and the widget rounds that up to 24 whole
  // pixels.
  EXPECT_EQ(DashedShapeIcon(false, icons::accent).size(), QSize(24, 19));
  EXPECT_EQ(DashedIcon(true).size(), QSize(19, 19));
  for (const bool outline : {true, false}) {
    // Four times the size, 96 × 76 pixels, so that single dashes and gaps span several pixels.
    QImage full = blank({24, 19}, 4);
    QImage faint = blank({24, 19}, 4);
    QColor inert = icons::accent;
    inert.setAlphaF(0.4f);
    {
      QPainter painter(&full);
      painter.scale(4, 4);
      icons::paintDashedShape(painter, outline, icons::accent, icons::dashedShapeSize(outline));
    }
    {
      QPainter painter(&faint);
      painter.scale(4, 4);
      icons::paintDashedShape(painter, outline, inert, icons::dashedShapeSize(outline));
    }
    std::string strong = coverage(full);
    std::string weak;
    for (int y = 0; y < faint.height(); ++y) {
      // The limit follows the colour's alpha: 96 × 0.4 = 38.4. A pixel that just counts as drawn
      // in full colour therefore counts here too, and the two patterns can be compared exactly.
      for (int x = 0; x < faint.width(); ++x) weak += qAlpha(faint.pixel(x, y)) > 38 ? '#' : '.';
    }
    EXPECT_EQ(strong, weak) << (outline ? "outline" : "box");
    // Gaps: some of the figure's ring is left undrawn.
    EXPECT_GT(std::count(strong.begin(), strong.end(), '#'), 200);
  }
}

TEST(Icons, GridMarksFollowTheBedOntoThePicture) {
  // A 600 pixel picture of a 300 × 200 mm bed: k = 2, so bed (100, 50) is at (200, 300).
  QImage picture(600, 400, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    icons::paintGridMarks(painter, {{100, 50}}, {300, 200}, picture.size());
  }
  // Five pixels right of the centre and five above it are on the arms. The diagonal point (205,
  // 305) is empty, so the mark is a cross and not a block, and at 8 pixels the arm has ended.
  EXPECT_GT(qAlpha(picture.pixel(205, 300)), 128);
  EXPECT_GT(qAlpha(picture.pixel(200, 295)), 128);
  EXPECT_EQ(qAlpha(picture.pixel(205, 305)), 0);
  EXPECT_EQ(qAlpha(picture.pixel(208, 300)), 0);
  // Taken on an arm, away from the crossing. The tolerance of 3 levels allows for rounding when
  // the ink is blended.
  const QColor ink = picture.pixelColor(203, 300);
  EXPECT_NEAR(ink.red(), icons::gridMarkInk.red(), 3);
  EXPECT_NEAR(ink.green(), icons::gridMarkInk.green(), 3);
  EXPECT_NEAR(ink.blue(), icons::gridMarkInk.blue(), 3);
}

}  // namespace
