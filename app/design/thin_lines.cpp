#include "app/design/thin_lines.hpp"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace thin_lines {

namespace {

// floor without the library call that x86-64's baseline makes of it.
inline int floorOf(double value) {
  const int truncated = int(value);
  return truncated - (value < truncated);
}

}  // namespace

double deviceScale(const QPainter& painter) {
  const QTransform& t = painter.transform();
  if (std::abs(t.m12()) > 1e-9 || std::abs(t.m21()) > 1e-9 || std::abs(t.m11() - t.m22()) > 1e-9 || !(t.m11() > 0)) {
    return 0;
  }
  return (painter.device() ? painter.device()->devicePixelRatioF() : 1) * t.m11();
}

Ink::Ink(QColor colour)
    : redBlue((colour.rgba() | 0xFF000000) & 0x00FF00FF),
      alphaGreen(((colour.rgba() | 0xFF000000) >> 8) & 0x00FF00FF) {}

Sheet::Sheet(const QPainter& painter, QRectF area) : scale_(deviceScale(painter)) {
  if (!(scale_ > 0)) return;
  // Only the part on screen: a zoomed-in area is far larger than the page.
  if (painter.hasClipping()) area &= painter.clipBoundingRect();
  if (area.isEmpty()) return;
  corner_ = QPointF(std::floor(area.left() * scale_), std::floor(area.top() * scale_));
  const QSize pixels(int(std::ceil(area.right() * scale_) - corner_.x()),
                     int(std::ceil(area.bottom() * scale_) - corner_.y()));
  picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  if (picture_.isNull()) return;
  picture_.fill(Qt::transparent);
  bits_ = reinterpret_cast<std::uint32_t*>(picture_.bits());
  stride_ = picture_.bytesPerLine() / 4;
  width_ = picture_.width();
  height_ = picture_.height();
}

namespace {

// Laid over `pixel` at `alpha` of 256, two channels at a time: red with
// blue, alpha with green.
inline void blendInto(std::uint32_t& pixel, const Ink& ink, std::uint32_t alpha) {
  const std::uint32_t keep = 256 - alpha;
  const std::uint32_t redBlue = ((ink.redBlue * alpha + (pixel & 0x00FF00FF) * keep) >> 8) & 0x00FF00FF;
  const std::uint32_t alphaGreen = ((ink.alphaGreen * alpha + ((pixel >> 8) & 0x00FF00FF) * keep) >> 8) & 0x00FF00FF;
  pixel = redBlue | (alphaGreen << 8);
}

inline std::uint32_t alphaOf(double scaled) { return std::min<std::uint32_t>(std::uint32_t(scaled + 0.5), 256); }

}  // namespace

void Sheet::line(QPointF from, QPointF to, const Ink& ink, double coverage) {
  if (!bits_) return;
  // Pixel centres at half coordinates.
  double x0 = from.x() - 0.5, y0 = from.y() - 0.5, x1 = to.x() - 0.5, y1 = to.y() - 0.5;
  const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const double run = x1 - x0;
  if (!(run > 0) || !std::isfinite(run) || !std::isfinite(y0) || !std::isfinite(y1)) return;
  const double major = steep ? height_ : width_;
  const double minor = steep ? width_ : height_;
  // Only the steps over the picture, whatever the line's length.
  if (x1 < -1 || x0 > major + 1) return;
  const int first = floorOf(std::max(x0, -1.0) + 0.5);
  const int last = std::max(first, floorOf(std::min(x1, major + 1) + 0.5));
  // A burn's moves are millions of steps of a pixel or two, mostly level:
  // the divisions, slow beside the rest, are left out where they are exact
  // without.
  const double gradient = y1 == y0 ? 0.0 : (y1 - y0) / run;
  // The ink of the line's length spread over the pixels it steps through,
  // so that a row of short lines meeting end to end is not darker at every
  // joint, and a line shorter than a pixel still leaves its share. In 256ths.
  const int steps = last - first + 1;
  const double spread = run >= steps ? 1.0 : steps == 1 ? run : steps == 2 ? run * 0.5 : run / double(steps);
  const double share = 256 * coverage * spread;
  // Along the major axis a step is a column (a row when steep), across it
  // the minor axis picks the pixel.
  const qsizetype majorStride = steep ? stride_ : 1;
  const qsizetype minorStride = steep ? 1 : stride_;
  const int minorCount = steep ? width_ : height_;
  const int stepFrom = std::max(first, 0);
  const int stepTo = std::min(last, int(major) - 1);
  if (gradient == 0) {
    // Level (or plumb): the same two pixels across at every step.
    if (y0 < -2 || y0 > minor + 1) return;
    const int below = floorOf(y0);
    const double fraction = y0 - below;
    const std::uint32_t near = below >= 0 && below < minorCount ? alphaOf(share * (1 - fraction)) : 0;
    const std::uint32_t far = below + 1 >= 0 && below + 1 < minorCount ? alphaOf(share * fraction) : 0;
    for (int x = stepFrom; x <= stepTo; ++x) {
      std::uint32_t* column = bits_ + x * majorStride;
      if (near) blendInto(column[below * minorStride], ink, near);
      if (far) blendInto(column[(below + 1) * minorStride], ink, far);
    }
    return;
  }
  for (int x = stepFrom; x <= stepTo; ++x) {
    const double y = y0 + gradient * (x - x0);
    if (y < -2 || y > minor + 1) continue;
    const int below = floorOf(y);
    const double fraction = y - below;
    std::uint32_t* column = bits_ + x * majorStride;
    if (below >= 0 && below < minorCount) {
      if (const std::uint32_t a = alphaOf(share * (1 - fraction))) blendInto(column[below * minorStride], ink, a);
    }
    if (below + 1 >= 0 && below + 1 < minorCount) {
      if (const std::uint32_t a = alphaOf(share * fraction)) blendInto(column[(below + 1) * minorStride], ink, a);
    }
  }
}

void Sheet::drawOn(QPainter& painter) const {
  if (picture_.isNull()) return;
  painter.drawImage(QRectF(corner_ / scale_, QSizeF(picture_.size()) / scale_), picture_);
}

void Sheet::clear() {
  if (!picture_.isNull()) picture_.fill(Qt::transparent);
}

}  // namespace thin_lines
