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

void Sheet::line(QPointF from, QPointF to, const Ink& ink, double coverage) {
  if (!bits_) return;
  auto blend = [&](int x, int y, double alpha) {
    const auto a = std::min<std::uint32_t>(std::uint32_t(alpha * 256 + 0.5), 256);
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || a == 0) return;
    std::uint32_t& pixel = bits_[y * stride_ + x];
    // Two channels at a time: red with blue, alpha with green.
    const std::uint32_t keep = 256 - a;
    const std::uint32_t redBlue = ((ink.redBlue * a + (pixel & 0x00FF00FF) * keep) >> 8) & 0x00FF00FF;
    const std::uint32_t alphaGreen = ((ink.alphaGreen * a + ((pixel >> 8) & 0x00FF00FF) * keep) >> 8) & 0x00FF00FF;
    pixel = redBlue | (alphaGreen << 8);
  };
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
  const double gradient = (y1 - y0) / run;
  const double major = steep ? height_ : width_;
  const double minor = steep ? width_ : height_;
  // Only the steps over the picture, whatever the line's length.
  if (x1 < -1 || x0 > major + 1) return;
  const int first = floorOf(std::max(x0, -1.0) + 0.5);
  const int last = std::max(first, floorOf(std::min(x1, major + 1) + 0.5));
  // The ink of the line's length spread over the pixels it steps through,
  // so that a row of short lines meeting end to end is not darker at every
  // joint, and a line shorter than a pixel still leaves its share.
  const double share = coverage * std::min(1.0, run / double(last - first + 1));
  for (int x = first; x <= last; ++x) {
    const double y = y0 + gradient * (x - x0);
    if (y < -2 || y > minor + 1) continue;
    const int below = floorOf(y);
    const double fraction = y - below;
    if (steep) {
      blend(below, x, share * (1 - fraction));
      blend(below + 1, x, share * fraction);
    } else {
      blend(x, below, share * (1 - fraction));
      blend(x, below + 1, share * fraction);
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
