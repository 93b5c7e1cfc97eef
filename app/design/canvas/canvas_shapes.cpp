/*
 * Reads shape entries of the view's JSON into transforms, corners, bounds and placements, and
 * computes the placement that follows a scaling or a corner drag. Numbers pass through type
 * checks, so a malformed entry gives degenerate geometry. Edits work on a copy of the placement,
 * which carries extra members along until toJson narrows it to five fields. The functions keep no
 * state between calls.
 */
#include "app/design/canvas/canvas_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace canvas {

namespace {

// What a missing member reads as; a reference, so that choosing it copies nothing.
const Json nothing;

double at(const Json& list, std::size_t index) {
  if (!list.is_array() || index >= list.size() || !list[index].is_number()) return 0;
  return list[index].get<double>();
}

}  // namespace

double number(const Json& object, std::string_view key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_number()) return fallback;
  return found->get<double>();
}

// Without a "transform" all six numbers are 0, not the identity, so applyT then sends every local
// point to (0, 0).
Transform transformOf(const Json& shape) {
  const Json& list = shape.is_object() && shape.contains("transform") ? shape["transform"] : nothing;
  return {at(list, 0), at(list, 1), at(list, 2), at(list, 3), at(list, 4), at(list, 5)};
}

QPointF applyT(const Transform& t, QPointF p) {
  return {t[0] * p.x() + t[2] * p.y() + t[4], t[1] * p.x() + t[3] * p.y() + t[5]};
}

std::array<QPointF, 4> cornersOf(const Json& shape) {
  const Transform t = transformOf(shape);
  const Json& size = shape.contains("localSize") ? shape["localSize"] : nothing;
  const double w = at(size, 0);
  const double h = at(size, 1);
  return {applyT(t, {0, 0}), applyT(t, {w, 0}), applyT(t, {w, h}), applyT(t, {0, h})};
}

std::array<QPointF, 4> rectCorners(const QRectF& r) {
  return {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
}

QRectF boundsOf(const Json& shape) {
  const Json& b = shape.contains("bounds") ? shape["bounds"] : nothing;
  return {at(b, 0), at(b, 1), at(b, 2), at(b, 3)};
}

Json withoutLines(const Json& shape) {
  if (!shape.is_object()) return shape;
  Json kept = Json::object();
  auto& members = kept.get_ref<Json::object_t&>();
  for (auto member = shape.begin(); member != shape.end(); ++member) {
    // The heavy members are skipped before their values are copied; filtering a full copy
    // afterwards would already have paid for them.
    if (member.key() != "lines" && member.key() != "colours") members.emplace(member.key(), Json(member.value()));
  }
  return kept;
}

// An all-zero rectangle counts too: uniting with what boundsOf gives for missing bounds stretches
// the result to the origin.
QRectF unite(const QRectF& a, const QRectF& b) {
  // QRectF::united skips empty rectangles; a line-thin shape still counts.
  const double left = std::min(a.left(), b.left());
  const double top = std::min(a.top(), b.top());
  const double right = std::max(a.right(), b.right());
  const double bottom = std::max(a.bottom(), b.bottom());
  return {left, top, right - left, bottom - top};
}

Placement placementOf(const Json& shape) {
  Placement placement;
  if (!shape.is_object() || !shape.contains("placement") || !shape["placement"].is_object()) return placement;
  for (const auto& [key, value] : shape["placement"].items()) {
    if (value.is_number()) placement[key] = value.get<double>();
  }
  return placement;
}

Json toJson(const Placement& placement) {
  Json object = Json::object();
  // Only these five members are written, a missing one as 0; anything else in the placement is
  // dropped here.
  for (const char* key : {"x", "y", "width", "height", "rotation"}) {
    const auto found = placement.find(key);
    object[key] = found == placement.end() ? 0.0 : found->second;
  }
  return object;
}

namespace {

double get(const Placement& p, const char* key) {
  const auto found = p.find(key);
  return found == p.end() ? 0 : found->second;
}

}  // namespace

Placement scaledAbout(const Placement& placement, QPointF point, double f) {
  Placement scaled = placement;
  const double x = get(placement, "x");
  const double y = get(placement, "y");
  const double w = get(placement, "width");
  const double h = get(placement, "height");
  scaled["width"] = w * f;
  scaled["height"] = h * f;
  // Scales the centre's distance from the point, then steps back half the new width. With x 10,
  // width 20, point 0 and factor 2, the centre goes from 20 to 40 and x becomes 40 - 20 = 20.
  scaled["x"] = point.x() + (x + w / 2 - point.x()) * f - w * f / 2;
  scaled["y"] = point.y() + (y + h / 2 - point.y()) * f - h * f / 2;
  return scaled;
}

Placement resized(const Placement& placement, int corner, QPointF to, bool keepProportions) {
  constexpr double smallest = 0.5;  // mm: a corner dragged across its opposite never mirrors
  const double x = get(placement, "x");
  const double y = get(placement, "y");
  const double w = get(placement, "width");
  const double h = get(placement, "height");
  const double theta = get(placement, "rotation") * std::numbers::pi / 180;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // Signs of the dragged corner as seen from the centre: corners 1 and 2 have the larger local x,
  // corners 2 and 3 the larger y. Negated, they give the opposite corner, which is the anchor.
  const double gx = corner == 1 || corner == 2 ? 1 : -1;
  const double gy = corner == 2 || corner == 3 ? 1 : -1;
  const double ax = -gx * w / 2;
  const double ay = -gy * h / 2;
  const QPointF anchor(x + w / 2 + ax * c - ay * s, y + h / 2 + ax * s + ay * c);
  const QPointF d = to - anchor;
  // Turns the drag vector back by the rotation to measure it along the shape's own axes. The sign
  // makes an outward drag positive, so one past the anchor turns negative and stops at the
  // smallest size.
  double width = std::max((d.x() * c + d.y() * s) * gx, smallest);
  double height = std::max((d.y() * c - d.x() * s) * gy, smallest);
  // A zero width or height has no ratio to keep and would divide by zero, so such a shape resizes
  // freely. A 20 x 10 shape dragged to 30 x 12 has ratios 1.5 and 1.2 and becomes 30 x 15.
  if (keepProportions && w > 0 && h > 0) {
    const double factor = std::max(width / w, height / h);
    width = std::max(w * factor, smallest);
    height = std::max(h * factor, smallest);
  }
  // The new centre lies half the turned diagonal from the anchor. Since x and y describe the
  // unturned box around that centre, they are derived from it and not from the anchor.
  const QPointF centre(anchor.x() + gx * width / 2 * c - gy * height / 2 * s,
                       anchor.y() + gx * width / 2 * s + gy * height / 2 * c);
  Placement result = placement;
  result["width"] = width;
  result["height"] = height;
  result["x"] = centre.x() - width / 2;
  result["y"] = centre.y() - height / 2;
  return result;
}

QColor hexColour(std::string_view text) {
  const QColor grey(0x88, 0x88, 0x88);
  std::uint64_t value = 0;
  int digits = 0;
  for (const char ch : text) {
    if (ch == '#') continue;
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    // Sixteen hexadecimal digits fill the 64-bit value; a longer text gives grey before the shift
    // can lose digits.
    if (digit < 0 || ++digits > 16) return grey;
    value = value << 4 | std::uint64_t(digit);
  }
  if (digits == 0) return grey;
  // Short forms are not expanded: "#F00" reads as 0x000F00, a dark green. Of eight digits the
  // first two are ignored.
  return QColor(int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF));
}

}  // namespace canvas
