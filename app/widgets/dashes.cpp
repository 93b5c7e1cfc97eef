#include "app/widgets/dashes.hpp"

#include <QLineF>
#include <algorithm>

namespace dashes {

QPainterPath along(const QPolygonF& points, bool closed, double first, double dash, double period) {
  QPainterPath path;
  if (points.size() < 2 || !(period > 0)) return path;
  QPolygonF ring = points;
  if (closed && ring.first() != ring.last()) ring << ring.first();
  double start = first;        // distance of the next dash
  double walked = 0;           // distance at the start of the current segment
  bool inDash = false;         // a dash runs over into the current segment
  double dashEnd = 0;
  for (qsizetype i = 1; i < ring.size(); ++i) {
    const QLineF segment(ring[i - 1], ring[i]);
    const double length = segment.length();
    const double end = walked + length;
    auto pointAt = [&](double distance) { return length > 0 ? segment.pointAt((distance - walked) / length) : ring[i]; };
    if (inDash) {
      path.lineTo(pointAt(std::min(dashEnd, end)));
      inDash = dashEnd > end;
    }
    while (!inDash && start < end) {
      dashEnd = start + dash;
      path.moveTo(pointAt(std::max(start, walked)));
      path.lineTo(pointAt(std::min(dashEnd, end)));
      inDash = dashEnd > end;
      start += period;
    }
    walked = end;
  }
  return path;
}

}  // namespace dashes
