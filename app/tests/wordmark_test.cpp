/*
 * Checks the wordmark from text to pixels: how path data splits into tokens, which points the
 * parser builds from them, and whether the finished widget has its size, name and dark ink. The
 * parser tests compare flat point lists, so the kind of an element is checked separately where it
 * matters.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>
#include <vector>

#include "app/widgets/wordmark.hpp"

namespace {

std::vector<QPointF> points(const QPainterPath& path) {
  std::vector<QPointF> list;
  // A cubic curve is three elements here, its two control points and its end, so it adds three
  // points.
  for (int i = 0; i < path.elementCount(); ++i) list.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
  return list;
}

TEST(WordmarkTest, ParsesAbsoluteCommands) {
  struct Row {
    const char* data;
    std::vector<QPointF> points;
  };
  // Further pairs after a move's first add points of their own, and a lower-case command adds none
  // for itself or its numbers.
  const Row rows[] = {
      {"M10 20 30 40 50 60", {{10, 20}, {30, 40}, {50, 60}}},
      {"M0 0H5V7Z", {{0, 0}, {5, 0}, {5, 7}, {0, 0}}},  // the close draws back to the start
      {"M0 0l5 5L1 1", {{0, 0}, {1, 1}}},
      {"M0 0C1 2 3 4 5 6", {{0, 0}, {1, 2}, {3, 4}, {5, 6}}},
      {"M0 0L1", {{0, 0}}},  // a command cut short ends the path
  };
  for (const Row& row : rows) EXPECT_EQ(points(wordmark::parseSvgPath(row.data)), row.points) << row.data;

  // The toolkit keeps a quadratic curve as the equal cubic one.
  const QPainterPath quadratic = wordmark::parseSvgPath("M0,0 Q6,6 12,0");
  // Each cubic control point lies two thirds of the way from an end to the quadratic's (6, 6): (4,
  // 4) from the start, (8, 4) from the end.
  EXPECT_EQ(points(quadratic), (std::vector<QPointF>{{0, 0}, {4, 4}, {8, 4}, {12, 0}}));

  const QPainterPath triangle = wordmark::parseSvgPath("M0 0H5V7Z");
  EXPECT_EQ(triangle.elementAt(0).type, QPainterPath::MoveToElement);
  EXPECT_EQ(triangle.currentPosition(), QPointF(0, 0));
}

TEST(WordmarkTest, TokensFollowTheNumberPattern) {
  EXPECT_EQ(wordmark::tokens("-.5 1e3,2.5E-1"), (QStringList{"-.5", "1e3", "2.5E-1"}));
  // A sign starts a new number even without a separator.
  EXPECT_EQ(wordmark::tokens("10-5"), (QStringList{"10", "-5"}));
  EXPECT_EQ(wordmark::tokens("M1 2x3Zq"), (QStringList{"M", "1", "2", "3", "Z", "q"}));
  EXPECT_EQ(points(wordmark::parseSvgPath("M-.5 1e3L10-5")), (std::vector<QPointF>{{-0.5, 1000}, {10, -5}}));
}

TEST(WordmarkTest, KeepsTheCanvasProportions) {
  widgets::Wordmark mark(44);
  EXPECT_EQ(mark.size(), QSize(107, 44));
  EXPECT_EQ(mark.accessibleName(), "Morv");
  const QImage image = mark.grab().toImage();
  int inked = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Only nearly opaque, dark pixels count, so a transparent or light background can't pass
        // as ink.
        inked += c.alpha() > 200 && c.red() < 0x40 ? 1 : 0;
      }
  EXPECT_GT(inked, 300);
}

}  // namespace
