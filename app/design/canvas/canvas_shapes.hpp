#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "app/base/json.hpp"

// Pure functions over the view's shape entries, their placements and colour
// texts, shared by the canvas, its painter and the design panels. Lengths are
// bed millimetres, y up. A missing or mistyped member reads as 0.
namespace canvas {

// [a, b, c, d, e, f]: a local point (x, y) lies on the bed at
// (a·x + c·y + e, b·x + d·y + f).
using Transform = std::array<double, 6>;

// A shape's placement: "x", "y", "width", "height", "rotation" (degrees) and
// whatever else the engine sent.
using Placement = std::map<std::string, double>;

Transform transformOf(const Json& shape);
QPointF applyT(const Transform& transform, QPointF local);

// The local corners (0, 0), (w, 0), (w, h), (0, h) of "localSize" on the bed:
// they turn with the shape.
std::array<QPointF, 4> cornersOf(const Json& shape);
// (left, top), (right, top), (right, bottom), (left, bottom), where "top" is
// the smaller y: the corner numbering of cornersOf and of "cornerScale".
std::array<QPointF, 4> rectCorners(const QRectF& rect);
// "bounds" [x, y, width, height] as a rectangle (top = y).
QRectF boundsOf(const Json& shape);
// The shape's view entry without its "lines" and its "colours": what a panel
// keeps of it. A large drawing's lines are most of the view, and a drawing
// may have thousands of colours: too much to copy on every view.
Json withoutLines(const Json& shape);
// The smallest rectangle around rectangles given as bounds.
QRectF unite(const QRectF& a, const QRectF& b);

Placement placementOf(const Json& shape);
Json toJson(const Placement& placement);

// Width and height times `factor`, the centre moved away from `point` by the
// same factor; every other member unchanged.
Placement scaledAbout(const Placement& placement, QPointF point, double factor);

// The placement after the corner `corner` (0 to 3, as cornersOf) was dragged
// to the bed point `to`; the opposite corner stays, the rotation is kept, and
// width and height never fall below 0.5 mm (a crossing never mirrors). With
// `keepProportions` the larger of the two ratios scales both.
Placement resized(const Placement& placement, int corner, QPointF to, bool keepProportions);

// An opaque colour from text such as "#1E90FF": every "#" dropped, the rest
// read as hexadecimal and its low 24 bits taken; grey 0x888888 for text that
// is no number.
QColor hexColour(std::string_view text);

// A member of a JSON object as a number, `fallback` when it is missing or no
// number.
double number(const Json& object, std::string_view key, double fallback = 0);

}  // namespace canvas
