#include "app/widgets/dashes.hpp"

#include <QLineF>
#include <algorithm>
#include <cmath>
#include <utility>

namespace dashes {

namespace {

// The share [low, high] of the segment that lies inside `box` (Liang and
// Barsky); false when none does.
bool clipped(const QLineF& segment, const QRectF& box, double& low, double& high) {
  low = 0;
  high = 1;
  const double dx = segment.dx(), dy = segment.dy();
  const std::pair<double, double> sides[] = {{-dx, segment.x1() - box.left()},
                                             {dx, box.right() - segment.x1()},
                                             {-dy, segment.y1() - box.top()},
                                             {dy, box.bottom() - segment.y1()}};
  for (const auto& [toward, room] : sides) {
    if (toward == 0) {
      if (room < 0) return false;
      continue;
    }
    const double t = room / toward;
    if (toward < 0) low = std::max(low, t);
    else high = std::min(high, t);
    if (low > high) return false;
  }
  return true;
}

}  // namespace

QPainterPath along(const QPolygonF& points, bool closed, double first, double dash, double period,
                   const QRectF& visible) {
  QPainterPath path;
  if (points.size() < 2 || !(period > 0) || !std::isfinite(first)) return path;
  QPolygonF ring = points;
  if (closed && ring.first() != ring.last()) ring << ring.first();
  double walked = 0;          // distance at the start of the current segment
  double openDash = -1;       // the dash whose piece reached the last segment's end
  for (qsizetype i = 1; i < ring.size(); ++i) {
    const QLineF segment(ring[i - 1], ring[i]);
    const double length = segment.length();
    const double end = walked + length;
    // The part of the segment to dash, as distances along the whole line.
    double low = 0, high = 1;
    if (!visible.isNull() && !clipped(segment, visible, low, high)) {
      walked = end;
      openDash = -1;
      continue;
    }
    const double from = walked + low * length, to = walked + high * length;
    auto pointAt = [&](double distance) {
      return length > 0 ? segment.pointAt((distance - walked) / length) : ring[i];
    };
    // The first dash that ends past `from`; dashes start before the line's end.
    double k = std::max(0.0, std::floor((from - first - dash) / period) + 1);
    double lastOpen = -1;
    for (;; k += 1) {
      const double start = first + k * period;
      if (!(start < to) && !(start == from && start < end)) break;
      const double pieceEnd = std::min(start + dash, to);
      const double pieceStart = std::max(start, from);
      if (pieceStart > pieceEnd) continue;
      // A dash over a corner runs on as one line from the segment before.
      if (pieceStart == walked && start < walked && k == openDash) path.lineTo(pointAt(pieceEnd));
      else {
        path.moveTo(pointAt(pieceStart));
        path.lineTo(pointAt(pieceEnd));
      }
      if (start + dash > end && pieceEnd == to && to == end) lastOpen = k;
    }
    openDash = lastOpen;
    walked = end;
  }
  return path;
}

}  // namespace dashes
