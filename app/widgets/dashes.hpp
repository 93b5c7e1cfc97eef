#pragma once

#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

namespace dashes {

// Pieces along a polyline (closed back to its first point when `closed`):
// from each distance first, first + period, ... less than the length, the
// piece of `dash` pixels, cut at the end. With a `visible` rectangle only the
// pieces inside it are made, each where it lies on the whole line, so a line
// far longer than the view costs what its visible part does.
QPainterPath along(const QPolygonF& points, bool closed, double first, double dash, double period,
                   const QRectF& visible = QRectF());

}  // namespace dashes
