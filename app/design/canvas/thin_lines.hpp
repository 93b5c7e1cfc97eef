#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

class QPainter;

namespace thin_lines {

// Device pixels per painter unit, or 0 when the painter turns, shears or
// stretches one axis more than the other.
double deviceScale(const QPainter& painter);

// A colour laid out for blending two channels at a time.
struct Ink {
  explicit Ink(QColor colour);
  std::uint32_t redBlue;
  std::uint32_t alphaGreen;
};

// A sheet's rows [first, end) a call may change. Bands of one sheet can be
// drawn side by side, each on its own thread: a pixel takes the same inks in
// the same order as in one pass over the whole sheet.
struct Rows {
  int first = 0;
  int end = std::numeric_limits<int>::max();
};

// Lines of about one pixel's width, in the manner of Wu: along its longer
// axis, each step shares `coverage` between the two pixels nearest the line.
// Qt's stroker costs about half a microsecond a point at these widths; this
// a few nanoseconds. They are laid into a transparent picture of the visible
// part of an area, in device pixels, which goes onto the painter at once.
class Sheet {
 public:

  // Null when nothing of `area` (painter units) shows or the painter is not
  // a plain scale.
  Sheet(const QPainter& painter, QRectF area);
  // A sheet that goes on from one taken with release(): its corner and
  // scale as they were, its lines under the next ones.
  Sheet(QImage picture, QPointF corner, double scale);

  bool isNull() const { return picture_.isNull(); }
  double scale() const { return scale_; }
  int height() const { return height_; }
  // A painter point in the sheet's pixels.
  QPointF toPixel(QPointF point) const { return point * scale_ - corner_; }
  QPointF fromPixel(QPointF pixel) const { return (pixel + corner_) / scale_; }
  // Its top-left pixel on the device.
  QPointF corner() const { return corner_; }

  // From and to in the sheet's pixels; what falls outside is dropped.
  void line(QPointF from, QPointF to, const Ink& ink, double coverage, Rows rows = {});
  // Fills the rings, each closed back to its first point, by the even-odd
  // rule: `alpha` of the ink inside, the share of each edge pixel that lies
  // inside, as Qt's antialiased even-odd fill has it. Points in the sheet's
  // pixels; `ringEnds` holds one past each ring's last point.
  void fillEvenOdd(std::span<const QPointF> points, std::span<const std::size_t> ringEnds, const Ink& ink, double alpha,
                   Rows rows = {});
  void drawOn(QPainter& painter) const;
  // Transparent again, for the next lines.
  void clear();
  // The picture, taken out: the sheet is null after.
  QImage release();

 private:
  QImage picture_;
  std::uint32_t* bits_ = nullptr;
  qsizetype stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  QPointF corner_;
  double scale_ = 0;
};

}  // namespace thin_lines
