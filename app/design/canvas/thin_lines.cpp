#include "app/design/canvas/thin_lines.hpp"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace thin_lines {

namespace {

// floor without the library call that x86-64's baseline makes of it.
inline int floorOf(double value) {
  const int truncated = int(value);
  return truncated - (value < truncated);
}

// Blends `alpha` (0..256) of an opaque ink over a premultiplied pixel, two
// channels at a time: red with blue, alpha with green.
inline void blendPixel(std::uint32_t& pixel, const Ink& ink, std::uint32_t alpha) {
  const std::uint32_t keep = 256 - alpha;
  const std::uint32_t redBlue = ((ink.redBlue * alpha + (pixel & 0x00FF00FF) * keep) >> 8) & 0x00FF00FF;
  const std::uint32_t alphaGreen = ((ink.alphaGreen * alpha + ((pixel >> 8) & 0x00FF00FF) * keep) >> 8) & 0x00FF00FF;
  pixel = redBlue | (alphaGreen << 8);
}

inline std::uint32_t alphaOf(double scaled) { return std::min<std::uint32_t>(std::uint32_t(scaled + 0.5), 256); }

// Adds to one row's cells the area a piece of edge from x to xNext, `d`
// rows high (signed), leaves to the right of itself.
inline void accumulateRow(float* cells, double x, double xNext, double d) {
  const double left = std::min(x, xNext), right = std::max(x, xNext);
  const int leftCell = floorOf(left);
  if (right <= double(leftCell + 1)) {
    // Within one pixel: its share by the edge's middle, the rest to the next.
    const double middle = 0.5 * (x + xNext) - leftCell;
    cells[leftCell] += float(d * (1 - middle));
    cells[leftCell + 1] += float(d * middle);
    return;
  }
  // Across several: the triangle in the first pixel, a steady share in the
  // middle ones, the rest of the row's area in the last.
  const int rightCell = -floorOf(-right);
  const double perUnit = 1 / (right - left);
  const double leftFraction = left - leftCell;
  const double firstArea = 0.5 * perUnit * (1 - leftFraction) * (1 - leftFraction);
  const double rightFraction = right - (rightCell - 1);
  const double lastArea = 0.5 * perUnit * rightFraction * rightFraction;
  cells[leftCell] += float(d * firstArea);
  double covered = firstArea;
  for (int cell = leftCell + 1; cell < rightCell - 1; ++cell) {
    const double upTo = cell == leftCell + 1 ? perUnit * (1.5 - leftFraction) : covered + perUnit;
    cells[cell] += float(d * (upTo - covered));
    covered = upTo;
  }
  cells[rightCell - 1] += float(d * (1 - covered - lastArea));
  cells[rightCell] += float(d * lastArea);
}

// Adds the signed area an edge leaves to the right of itself, row by row, to
// `cover` (rows of `stride` cells, the first for row `rowFirst`): summed
// along a row, the cells give how much of each pixel lies inside. x within
// [0, stride - 2]; rows outside [rowFirst, rowEnd) are left out.
void accumulateEdge(float* cover, int stride, int rowFirst, int rowEnd, double x0, double y0, double x1, double y1) {
  if (y0 == y1) return;
  const double direction = y0 < y1 ? 1 : -1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  // Most edges of a small outline stay within one row: no slope needed.
  const int rowOf0 = floorOf(y0);
  if (rowOf0 == floorOf(y1) || y1 == double(rowOf0 + 1)) {
    if (rowOf0 >= rowFirst && rowOf0 < rowEnd) {
      accumulateRow(cover + std::ptrdiff_t(rowOf0 - rowFirst) * stride, x0, x1, (y1 - y0) * direction);
    }
    return;
  }
  const double slope = (x1 - x0) / (y1 - y0);
  const double xLimit = stride - 2;
  const int firstRow = std::max(rowFirst, rowOf0);
  const int endRow = std::min(rowEnd, floorOf(y1) + 1);
  // Each row's ends from the edge's start rather than step by step, so that
  // a band beginning part-way down finds the numbers a pass from the top
  // does; held to the columns, as rounding may step a hair outside.
  for (int row = firstRow; row < endRow; ++row) {
    const double top = std::max(double(row), y0), bottom = std::min(double(row + 1), y1);
    if (bottom <= top) continue;
    const double xTop = top == y0 ? x0 : std::clamp(x0 + slope * (top - y0), 0.0, xLimit);
    const double xBottom = bottom == y1 ? x1 : std::clamp(x0 + slope * (bottom - y0), 0.0, xLimit);
    accumulateRow(cover + std::ptrdiff_t(row - rowFirst) * stride, xTop, xBottom, (bottom - top) * direction);
  }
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

Sheet::Sheet(QImage picture, QPointF corner, double scale)
    : picture_(std::move(picture)), corner_(corner), scale_(scale) {
  if (picture_.isNull() || picture_.format() != QImage::Format_ARGB32_Premultiplied || !(scale_ > 0)) {
    picture_ = QImage();
    return;
  }
  bits_ = reinterpret_cast<std::uint32_t*>(picture_.bits());
  stride_ = picture_.bytesPerLine() / 4;
  width_ = picture_.width();
  height_ = picture_.height();
}

void Sheet::line(QPointF from, QPointF to, const Ink& ink, double coverage, Rows rows) {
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
  // The band's rows: the steps over them when steep, else the pixels in them.
  const int rowFirst = std::max(rows.first, 0), rowEnd = std::min(rows.end, height_);
  const int minorFirst = steep ? 0 : rowFirst, minorEnd = steep ? width_ : rowEnd;
  const int stepFrom = std::max(first, steep ? rowFirst : 0);
  const int stepTo = std::min(last, (steep ? rowEnd : width_) - 1);
  if (gradient == 0) {
    // Level (or plumb): the same two pixels across at every step.
    if (y0 < -2 || y0 > minor + 1) return;
    const int below = floorOf(y0);
    const double fraction = y0 - below;
    const std::uint32_t near = below >= minorFirst && below < minorEnd ? alphaOf(share * (1 - fraction)) : 0;
    const std::uint32_t far = below + 1 >= minorFirst && below + 1 < minorEnd ? alphaOf(share * fraction) : 0;
    for (int x = stepFrom; x <= stepTo; ++x) {
      std::uint32_t* column = bits_ + x * majorStride;
      if (near) blendPixel(column[below * minorStride], ink, near);
      if (far) blendPixel(column[(below + 1) * minorStride], ink, far);
    }
    return;
  }
  if (stepFrom > stepTo) return;
  const double yFrom = y0 + gradient * (stepFrom - x0), yTo = y0 + gradient * (stepTo - x0);
  if (std::min(yFrom, yTo) >= minorFirst + 0.001 && std::max(yFrom, yTo) < minorEnd - 1.001) {
    // Wholly inside: both pixels of every step are on the sheet.
    for (int x = stepFrom; x <= stepTo; ++x) {
      const double y = y0 + gradient * (x - x0);
      const int below = floorOf(y);
      const double fraction = y - below;
      std::uint32_t* pixel = bits_ + x * majorStride + below * minorStride;
      if (const std::uint32_t a = alphaOf(share * (1 - fraction))) blendPixel(pixel[0], ink, a);
      if (const std::uint32_t a = alphaOf(share * fraction)) blendPixel(pixel[minorStride], ink, a);
    }
    return;
  }
  for (int x = stepFrom; x <= stepTo; ++x) {
    const double y = y0 + gradient * (x - x0);
    if (y < -2 || y > minor + 1) continue;
    const int below = floorOf(y);
    const double fraction = y - below;
    std::uint32_t* column = bits_ + x * majorStride;
    if (below >= minorFirst && below < minorEnd) {
      if (const std::uint32_t a = alphaOf(share * (1 - fraction))) blendPixel(column[below * minorStride], ink, a);
    }
    if (below + 1 >= minorFirst && below + 1 < minorEnd) {
      if (const std::uint32_t a = alphaOf(share * fraction)) blendPixel(column[(below + 1) * minorStride], ink, a);
    }
  }
}

void Sheet::fillEvenOdd(std::span<const QPointF> points, std::span<const std::size_t> ringEnds, const Ink& ink,
                        double alpha, Rows rows) {
  if (!bits_ || points.empty()) return;
  double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
  for (const QPointF& p : points) {
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return;
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  // Only the pixels of the rings' box that lie on the sheet. The rows count
  // from the box's top whatever the band, so each row sees the same numbers.
  const int left = std::max(0, floorOf(std::max(minX, -1.0)));
  const int right = std::min(width_, floorOf(std::min(maxX, double(width_))) + 1);
  const int top = std::max(0, floorOf(std::max(minY, -1.0)));
  const int bottom = std::min(height_, floorOf(std::min(maxY, double(height_))) + 1);
  const int rowFirst = std::max(top, rows.first) - top, rowEnd = std::min(bottom, rows.end) - top;
  if (left >= right || rowFirst >= rowEnd) return;
  const int columns = right - left, stride = columns + 2;
  // The signed areas, reused from fill to fill; one set a thread, as bands
  // fill side by side.
  thread_local std::vector<float> cells;
  cells.assign(std::size_t(stride) * std::size_t(rowEnd - rowFirst), 0.0f);
  float* cover = cells.data();
  // An edge beyond the left or right side counts as running along that side:
  // the pixels right of it see the same area inside.
  const double limit = columns;
  auto edge = [&](QPointF from, QPointF to) {
    double x0 = from.x() - left, y0 = from.y() - top, x1 = to.x() - left, y1 = to.y() - top;
    if ((x0 < 0) != (x1 < 0) || (x0 > limit) != (x1 > limit)) {
      // Cut where it crosses a side, so that each piece lies on one side.
      double cuts[4] = {0, 1, 1, 1};
      int count = 1;
      if ((x0 < 0) != (x1 < 0)) cuts[count++] = (0 - x0) / (x1 - x0);
      if ((x0 > limit) != (x1 > limit)) cuts[count++] = (limit - x0) / (x1 - x0);
      std::sort(cuts, cuts + count);
      cuts[count] = 1;
      for (int i = 0; i < count; ++i) {
        const double a = cuts[i], b = cuts[i + 1];
        accumulateEdge(cover, stride, rowFirst, rowEnd, std::clamp(x0 + (x1 - x0) * a, 0.0, limit),
                       y0 + (y1 - y0) * a, std::clamp(x0 + (x1 - x0) * b, 0.0, limit), y0 + (y1 - y0) * b);
      }
      return;
    }
    accumulateEdge(cover, stride, rowFirst, rowEnd, std::clamp(x0, 0.0, limit), y0, std::clamp(x1, 0.0, limit), y1);
  };
  // Rings wholly between the sides, the common case, need no cuts.
  const bool between = minX >= left && maxX <= left + limit;
  auto inner = [&](QPointF from, QPointF to) {
    accumulateEdge(cover, stride, rowFirst, rowEnd, from.x() - left, from.y() - top, to.x() - left, to.y() - top);
  };
  std::size_t start = 0;
  for (const std::size_t end : ringEnds) {
    if (end > points.size() || end <= start) continue;
    if (between) {
      for (std::size_t i = start + 1; i < end; ++i) inner(points[i - 1], points[i]);
      inner(points[end - 1], points[start]);
    } else {
      for (std::size_t i = start + 1; i < end; ++i) edge(points[i - 1], points[i]);
      edge(points[end - 1], points[start]);
    }
    start = end;
  }
  const float scale = float(alpha * 256);
  for (int row = rowFirst; row < rowEnd; ++row) {
    const float* rowCells = cover + std::ptrdiff_t(row - rowFirst) * stride;
    std::uint32_t* pixels = bits_ + std::ptrdiff_t(top + row) * stride_ + left;
    float sum = 0;
    for (int x = 0; x < columns; ++x) {
      sum += rowCells[x];
      // Even-odd: inside once is inside, twice is out again.
      float inside = std::abs(sum);
      if (inside > 1) {
        inside = std::fmod(inside, 2.0f);
        if (inside > 1) inside = 2 - inside;
      }
      const auto a = std::min<std::uint32_t>(std::uint32_t(inside * scale + 0.5f), 256);
      if (a > 0) blendPixel(pixels[x], ink, a);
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

QImage Sheet::release() {
  bits_ = nullptr;
  stride_ = 0;
  width_ = height_ = 0;
  QImage taken = std::move(picture_);
  picture_ = QImage();
  return taken;
}

}  // namespace thin_lines
