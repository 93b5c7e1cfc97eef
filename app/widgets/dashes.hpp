#pragma once

#include <QPainterPath>
#include <QPolygonF>

namespace dashes {

// Pieces along a polyline (closed back to its first point when `closed`):
// from each distance first, first + period, ... less than the length, the
// piece of `dash` pixels, cut at the end.
QPainterPath along(const QPolygonF& points, bool closed, double first, double dash, double period);

}  // namespace dashes
