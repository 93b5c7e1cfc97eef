/*
 * Paints the design canvas from back to front, so the order of calls in paintCanvas decides what
 * covers what: bed, underlay, grid, pictures, shapes, then the marks laid over them. The helpers
 * take the view's JSON and turn bed millimetres into pixels through the scene's viewport, while
 * pen widths, dashes and handles stay in pixels. Grid and outlines share one thin-line sheet where
 * lines are thin enough, and go through Qt's stroker otherwise. The grid is drawn and cleared from
 * the sheet before the outlines are gathered in it. JSON members that are missing or of the wrong
 * type fall back to a default or leave their part undrawn.
 */
#include "app/design/canvas_painter.hpp"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "app/design/canvas_shapes.hpp"
#include "app/design/thin_lines.hpp"
#include "app/theme.hpp"

namespace canvas {

// Walks the polyline once, measuring distance from its first point, and starts a dash at `first`
// and at each `period` after it. A dash that reaches past a corner stays open and bends round it.
// With two segments of 10, a dash of 6 and a period of 8, the second dash covers 8 to 10 on the
// first segment and 10 to 14 on the next.
QPainterPath dashesAlong(const QPolygonF& points, bool closed, double first, double dash, double period) {
  QPainterPath path;
  // With a period of zero or less `start` would not move forward, and the inner loop could run
  // forever.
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
    // A repeated point makes a segment without length, where the division has no usable result;
    // its end point stands for any distance on it.
    auto pointAt = [&](double distance) { return length > 0 ? segment.pointAt((distance - walked) / length) : ring[i]; };
    if (inDash) {
      path.lineTo(pointAt(std::min(dashEnd, end)));
      inDash = dashEnd > end;
    }
    // A dash due exactly at a segment's end is left to the next segment, so no piece without
    // length is added here.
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

// Lines stand 10 mm apart while that covers at least 8 pixels, so from a scale of 0.8 up. Below it
// they stand 50 mm apart, which is still 10 pixels at the viewport's minimum scale of 0.2.
double gridStep(double scale) { return 10 * scale >= 8 ? 10 : 50; }

// Treats the anchor's index as a cell of a 3 by 3 table: index % 3 picks the column, index / 3 the
// row. Bounds are x, y, width, height with y up, so the top row is y + h. For [10, 20, 100, 40]
// and "right", index 5 gives column 2 and row 1, the point (110, 40). An unknown anchor counts as
// topLeft, and a bound that is missing or no number as 0.
QPointF jobOriginPoint(const Json& bounds, const std::string& anchor) {
  static constexpr std::array<std::string_view, 9> anchors = {"topLeft", "top",        "topRight",
                                                              "left",    "center",     "right",
                                                              "bottomLeft", "bottom", "bottomRight"};
  const auto found = std::find(anchors.begin(), anchors.end(), anchor);
  const int index = found == anchors.end() ? 0 : int(found - anchors.begin());
  auto at = [&](std::size_t i) { return bounds.is_array() && i < bounds.size() && bounds[i].is_number() ? bounds[i].get<double>() : 0.0; };
  const double x = at(0), y = at(1), w = at(2), h = at(3);
  const double px = std::array{x, x + w / 2, x + w}[index % 3];
  const double py = std::array{y + h, y + h / 2, y}[index / 3];
  return {px, py};
}

}  // namespace canvas

namespace {

using canvas::accent;

// Flat caps end a stroke exactly at its last point. Qt's default square caps would lengthen each
// dash by the pen's width and eat into the gaps.
QPen pen(const QColor& colour, double width) {
  QPen line(colour, width);
  line.setCapStyle(Qt::FlatCap);
  line.setJoinStyle(Qt::MiterJoin);
  return line;
}

QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(float(colour.alphaF() * opacity));
  return colour;
}

// The result points into `object`, so it is valid only while that JSON lives unchanged. Null
// covers a value that is no object, a missing key and a member that is no text.
const std::string* textOf(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool flag(const Json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found == object.end() || !found->is_boolean() ? fallback : found->get<bool>();
}

bool isPicture(const Json& shape) {
  const std::string* kind = textOf(shape, "kind");
  return kind && *kind == "image";
}

// How the shapes of one layer are drawn. `fill` adds a tint inside the outline; the outline itself
// is drawn either way.
struct LayerLook {
  bool visible = true;
  bool fill = false;
  QColor colour;
};

// The view's layers by id; a layer the view does not list draws nothing.
std::unordered_map<std::string, LayerLook> layersOf(const Json& view) {
  std::unordered_map<std::string, LayerLook> looks;
  if (!view.contains("layers") || !view["layers"].is_array()) return looks;
  for (const Json& layer : view["layers"]) {
    if (!layer.is_object() || !layer.contains("id") || !layer["id"].is_string()) continue;
    LayerLook look;
    look.visible = flag(layer, "visible", true);
    const std::string* mode = textOf(layer, "mode");
    look.fill = mode && *mode == "fill";
    const std::string* colour = textOf(layer, "colorHex");
    look.colour = canvas::hexColour(colour ? std::string_view(*colour) : std::string_view());
    // When two layers carry the same id, emplace keeps the first.
    looks.emplace(layer["id"].get<std::string>(), look);
  }
  return looks;
}

// Bed point → pixel in one affine step: the shape's transform, then the viewport.
QTransform toScreenOf(const canvas::Transform& t, const BedViewport& v) {
  // A local point first becomes the bed point (t0 x + t2 y + t4, t1 x + t3 y + t5). The y terms
  // are negated because bed y points up and pixel y down. With no shape transform, scale 2, offset
  // y 10 and bedHeight 400, bed y 400 lands at 10 + 800 - 800 = 10.
  const double s = v.scale;
  return QTransform(s * t[0], -s * t[1], s * t[2], -s * t[3], v.offset.x() + s * t[4],
                    v.offset.y() + s * (v.bedHeight - t[5]));
}

// Each grid line crosses the whole bed: through Qt's stroker the grid alone
// costs more than a thousand shapes' outlines. Into `sheet` when there is one.
void paintGrid(QPainter& painter, const BedViewport& v, double bedWidth, double bedHeight, thin_lines::Sheet* sheet) {
  const double step = canvas::gridStep(v.scale);
  const double scale = sheet ? sheet->scale() : 1;
  const thin_lines::Ink ink(canvas::gridInk);
  QPainterPath minor;
  QPainterPath major;
  auto add = [&](double at, QPointF from, QPointF to) {
    // Multiples of 50 mm are the stronger lines: every fifth one at a step of 10, and every one at
    // a step of 50.
    const bool isMajor = std::fmod(std::round(at), 50.0) == 0;
    if (sheet) {
      // Opacity and width are folded into one amount of ink for a line, with the width converted
      // to the sheet's pixels by `scale`.
      const double coverage = isMajor ? canvas::majorGridOpacity * canvas::majorGridWidth : canvas::minorGridOpacity * canvas::minorGridWidth;
      sheet->line(sheet->toPixel(v.toScreen(from)), sheet->toPixel(v.toScreen(to)), ink, coverage * scale);
      return;
    }
    QPainterPath& path = isMajor ? major : minor;
    path.moveTo(v.toScreen(from));
    path.lineTo(v.toScreen(to));
  };
  // Positions come from the index instead of a running sum, so no rounding error builds up. The
  // 0.001 keeps the line on the far edge when the bed's size is a hair short, such as 399.9995 for
  // 400.
  for (int i = 0;; ++i) {
    const double x = i * step;
    if (x > bedWidth + 0.001) break;
    add(x, {x, 0}, {x, bedHeight});
  }
  for (int i = 0;; ++i) {
    const double y = i * step;
    if (y > bedHeight + 0.001) break;
    add(y, {0, y}, {bedWidth, y});
  }
  // The grid has to reach the painter now, beneath the pictures. Without the clear it would be
  // drawn a second time, over the shapes, when the outlines use the same sheet.
  if (sheet) {
    sheet->drawOn(painter);
    return sheet->clear();
  }
  painter.strokePath(minor, pen(withOpacity(canvas::gridInk, canvas::minorGridOpacity), canvas::minorGridWidth));
  painter.strokePath(major, pen(withOpacity(canvas::gridInk, canvas::majorGridOpacity), canvas::majorGridWidth));
}

void paintPicture(QPainter& painter, const Json& shape, const QImage& picture, const BedViewport& v) {
  if (picture.isNull()) return;
  static const Json none;
  const Json& size = shape.contains("localSize") ? shape["localSize"] : none;
  // The size counts only as a pair; a side that is missing or no number is 0, which leaves the
  // picture without area.
  const double w = size.is_array() && size.size() == 2 && size[0].is_number() ? size[0].get<double>() : 0;
  const double h = size.is_array() && size.size() == 2 && size[1].is_number() ? size[1].get<double>() : 0;
  // Picture pixels → the local box, first row at the top (local y = h).
  const QTransform local(w / picture.width(), 0, 0, -h / picture.height(), 0, h);
  painter.save();
  // Qt applies the left factor first: picture pixels to the local box, then to the canvas. In a 50
  // by 25 box, pixel (200, 100) of a 200 by 100 picture goes to (50, 0). The `true` combines this
  // with the transform the painter already has instead of replacing it.
  painter.setTransform(local * toScreenOf(canvas::transformOf(shape), v), true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QPointF(0, 0), picture);
  painter.restore();
}

// Compared with |dx| + |dy| in the space the points are mapped to: the sheet's pixels when there
// is a sheet, the canvas's otherwise.
constexpr double subpixel = 0.5;  // pixels

// The outlines of one shape on one layer, gathered so that they are filled together. `layer`
// points into the shape's JSON and must not outlive it.
struct LayerPath {
  std::string_view layer;
  QPainterPath path;
};

// Whether a shape's bounds reach into the canvas; a shape without bounds is drawn.
bool onCanvas(const Json& shape, const BedViewport& v, const QRectF& canvasArea) {
  const auto bounds = shape.find("bounds");
  if (bounds == shape.end() || !bounds->is_array() || bounds->size() != 4) return true;
  const QRectF box = canvas::boundsOf(shape);
  // QRectF's bottom is the larger y, which is higher on the bed, so it gives the upper pixel
  // corner. The widening also gives a perfectly straight horizontal or vertical line some area;
  // without it, intersects would be false and the line would vanish.
  const QRectF onScreen = QRectF(v.toScreen({box.left(), box.bottom()}), v.toScreen({box.right(), box.top()}))
                              .normalized()
                              .adjusted(-2, -2, 2, 2);  // the outline's own width
  return onScreen.intersects(canvasArea);
}

// Where the outlines go: one-pixel lines into a sheet laid over the canvas
// at once, anything wider through Qt's stroker.
struct OutlineInk {
  thin_lines::Sheet* sheet = nullptr;  // null for the stroker
  double width = canvas::outlineWidth;
  // One ink for each layer, made on first use and kept for later shapes. The keys point into the
  // layer map's own strings, so that map must outlive this struct.
  std::unordered_map<std::string_view, thin_lines::Ink> inks;
};

// Takes one of two routes. With a sheet, each segment goes into it directly and a path is built
// only for filled layers; without one, a path for each layer is filled and stroked. Fills reach
// the painter here, while sheet lines wait until paintCanvas draws the sheet.
void paintOutlines(QPainter& painter, const Json& shape, const BedViewport& v,
                   const std::unordered_map<std::string, LayerLook>& layers, OutlineInk& out) {
  const auto lines = shape.find("lines");
  if (lines == shape.end() || !lines->is_array()) return;
  thin_lines::Sheet* sheet = out.sheet;
  QTransform m = toScreenOf(canvas::transformOf(shape), v);
  if (sheet) {
    // Appends the step from canvas to sheet pixels, so one matrix maps each point. Where the
    // canvas origin lands supplies the shift; this relies on the sheet only scaling and moving.
    const QPointF shift = sheet->toPixel({0, 0});
    m *= QTransform(sheet->scale(), 0, 0, sheet->scale(), shift.x(), shift.y());
  }
  std::vector<LayerPath> paths;
  const double coverage = sheet ? out.width * sheet->scale() : 0;
  for (const Json& line : *lines) {
    const std::string* layer = textOf(line, "layer");
    const std::string_view id = layer ? std::string_view(*layer) : std::string_view();
    const auto look = layers.find(std::string(id));
    if (look == layers.end() || !look->second.visible) continue;
    const auto points = line.find("points");
    // Four numbers are two points, the least that makes a line.
    if (points == line.end() || !points->is_array() || points->size() < 4) continue;
    const bool fill = look->second.fill;
    // Thin outlines of line layers need no path at all.
    LayerPath* target = nullptr;
    if (!sheet || fill) {
      auto path = std::find_if(paths.begin(), paths.end(), [&](const LayerPath& p) { return p.layer == id; });
      if (path == paths.end()) {
        paths.push_back({id, QPainterPath()});
        // With the odd-even rule a ring inside another ring of the same shape and layer is left
        // open as a hole.
        paths.back().path.setFillRule(Qt::OddEvenFill);
        // push_back may move the vector's elements, so the iterator is taken again. For the same
        // reason `target` is looked up afresh for each line.
        path = paths.end() - 1;
      }
      target = &*path;
    }
    const thin_lines::Ink* ink = nullptr;
    if (sheet) ink = &out.inks.try_emplace(look->first, look->second.colour).first->second;
    const Json& flat = *points;
    // A number left over at the end is ignored: 7 numbers make 3 points.
    const std::size_t count = flat.size() / 2;
    // Into the sheet's pixels when there is one, else onto the painter.
    auto number = [](const Json& value) {
      if (const double* exact = value.get_ptr<const double*>()) return *exact;
      return value.is_number() ? value.get<double>() : 0.0;
    };
    auto point = [&](std::size_t i) {
      const double x = number(flat[2 * i]), y = number(flat[2 * i + 1]);
      return QPointF(m.m11() * x + m.m21() * y + m.dx(), m.m12() * x + m.m22() * y + m.dy());
    };
    const bool closed = flag(line, "closed", false);
    const QPointF start = point(0);
    QPointF last = start;
    // With a sheet the matrix ends in the sheet's pixels, but fills are drawn by the painter, so
    // their points are converted back.
    auto onPainter = [&](QPointF p) { return sheet ? sheet->fromPixel(p) : p; };
    if (target) {
      target->path.reserve(target->path.elementCount() + int(count) + 1);
      target->path.moveTo(onPainter(last));
    }
    // Points closer than a fraction of a pixel to the last one drawn change
    // nothing on screen but cost a join each.
    for (std::size_t i = 1; i < count; ++i) {
      const QPointF next = point(i);
      // Distance is measured from the last point kept, so small steps add up: moves of 0.2 along x
      // are skipped at 0.2 and 0.4 and drawn at 0.6. The final point is exempt, so the line still
      // ends where its data ends.
      if (i + 1 < count && std::abs(next.x() - last.x()) + std::abs(next.y() - last.y()) < subpixel) continue;
      if (target) target->path.lineTo(onPainter(next));
      if (sheet) sheet->line(last, next, *ink, coverage);
      last = next;
    }
    if (closed) {
      if (target) target->path.closeSubpath();
      // Data that repeats its first point at the end is closed already, and the extra segment
      // would have no length.
      if (sheet && last != start) sheet->line(last, start, *ink, coverage);
    }
  }
  for (const LayerPath& path : paths) {
    // This lookup needs no check: a path is only started after its layer was found in the same
    // map.
    const LayerLook& look = layers.find(std::string(path.layer))->second;
    if (look.fill) painter.fillPath(path.path, withOpacity(look.colour, canvas::fillOpacity));
    if (!sheet) painter.strokePath(path.path, pen(look.colour, out.width));
  }
}

void paintHandle(QPainter& painter, QPointF at) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(at, canvas::handleRadius, canvas::handleRadius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen(accent, 2.5));
  painter.drawEllipse(at, canvas::handleRadius, canvas::handleRadius);
}

// A single selected shape gets full-strength dashes and handles on its own corners. Several get
// dashes at half opacity, with one solid box around their joint bounds that carries the handles.
void paintSelection(QPainter& painter, const Json& view, const BedViewport& v) {
  std::vector<const Json*> picked;
  if (view.contains("selection") && view["selection"].is_array() && view.contains("shapes")) {
    for (const Json& id : view["selection"]) {
      // An id that no shape has adds nothing, so a selection of such ids alone paints nothing.
      for (const Json& shape : view["shapes"]) {
        if (shape.is_object() && shape.contains("id") && shape["id"] == id) picked.push_back(&shape);
      }
    }
  }
  if (picked.empty()) return;
  const QPen dashes = pen(withOpacity(accent, picked.size() == 1 ? 1 : 0.5), 1.5);
  for (const Json* shape : picked) {
    const auto corners = canvas::cornersOf(*shape);
    QPainterPath outline;
    for (std::size_t i = 0; i < 4; ++i) {
      const QPolygonF edge{v.toScreen(corners[i]), v.toScreen(corners[(i + 1) % 4])};
      // Each edge is dashed separately, so a dash begins at each corner. An edge of 25 pixels gets
      // 0 to 6, 10 to 16 and 20 to 25.
      outline.addPath(canvas::dashesAlong(edge, false, 0, 6, 10));
    }
    painter.strokePath(outline, dashes);
  }
  std::array<QPointF, 4> handles;
  if (picked.size() == 1) {
    handles = canvas::cornersOf(*picked.front());
  } else {
    QRectF box = canvas::boundsOf(*picked.front());
    for (const Json* shape : picked) box = canvas::unite(box, canvas::boundsOf(*shape));
    handles = canvas::rectCorners(box);
    QPolygonF ring;
    for (const QPointF& corner : handles) ring << v.toScreen(corner);
    ring << ring.first();
    QPainterPath solid;
    solid.addPolygon(ring);
    painter.strokePath(solid, pen(accent, 1.5));
  }
  for (const QPointF& corner : handles) paintHandle(painter, v.toScreen(corner));
}

// Shown only in the laserPosition mode and while burnBounds is an array. Without an anchor the
// mark goes to the top left of those bounds. The cross and ring are sized in pixels and do not
// grow with the zoom.
void paintJobOrigin(QPainter& painter, const Json& view, const BedViewport& v) {
  if (!view.contains("origin") || !view["origin"].is_object()) return;
  const Json& origin = view["origin"];
  if (!origin.contains("mode") || origin["mode"] != "laserPosition") return;
  if (!view.contains("burnBounds") || !view["burnBounds"].is_array()) return;
  const std::string* anchor = textOf(origin, "anchor");
  const QPointF at = v.toScreen(canvas::jobOriginPoint(view["burnBounds"], anchor ? *anchor : std::string()));
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen(canvas::jobOriginInk, 1.5));
  painter.drawLine(at - QPointF(14, 0), at + QPointF(14, 0));
  painter.drawLine(at - QPointF(0, 14), at + QPointF(0, 14));
  painter.drawEllipse(at, 6, 6);
}

}  // namespace

// Changes the painter's pen, brush and antialiasing without restoring them; only the underlay and
// the pictures are wrapped in save and restore.
void paintCanvas(QPainter& painter, QSizeF size, const CanvasScene& scene) {
  static const Json empty = Json::object();
  const Json& view = scene.view ? *scene.view : empty;
  const BedViewport& v = scene.viewport;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(QRectF(QPointF(0, 0), size), theme::windowBackground);

  const Json& bed = view.contains("bed") ? view["bed"] : empty;
  const double bedWidth = canvas::number(bed, "width");
  const double bedHeight = canvas::number(bed, "height");
  // The height comes from the view, while y flips about the viewport's own bedHeight. A bed 300
  // high under a viewport height of 400 starts 100 mm lower, and its bottom edge still meets bed y
  // = 0.
  const QRectF bedRect(v.toScreen({0, bedHeight}), QSizeF(bedWidth * v.scale, bedHeight * v.scale));
  painter.fillRect(bedRect, Qt::white);
  if (!scene.underlay.isNull()) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(bedRect, scene.underlay);
    painter.restore();
  }
  // One sheet for the grid, then the outlines; the widths are pixels whatever the zoom.
  const QRectF canvasArea(QPointF(0, 0), size);
  const double scale = thin_lines::deviceScale(painter);
  std::optional<thin_lines::Sheet> sheet;
  // The widest grid line decides: above 1.5 device pixels there is no sheet, and both grid and
  // outlines use the stroker. The same happens when the sheet comes out null.
  if (scale > 0 && canvas::majorGridWidth * scale <= 1.5) sheet.emplace(painter, canvasArea);
  if (sheet && sheet->isNull()) sheet.reset();
  paintGrid(painter, v, bedWidth, bedHeight, sheet ? &*sheet : nullptr);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen(canvas::bedBorder, 1));
  painter.drawRect(bedRect);

  const QPointF corner = v.toScreen({0, 0});
  painter.setPen(pen(accent, 2));
  painter.drawPolyline(QPolygonF{corner - QPointF(0, 18), corner, corner + QPointF(18, 0)});

  // Both arms of the choice are references: a temporary in one would copy the whole list.
  static const Json none = Json::array();
  const Json& shapes = view.contains("shapes") && view["shapes"].is_array() ? view["shapes"] : none;
  const auto layers = layersOf(view);
  // Pictures have a pass of their own before the outlines, so they lie beneath them whatever the
  // order of the list.
  for (const Json& shape : shapes) {
    if (!isPicture(shape) || !scene.pictures) continue;
    if (const std::string* layer = textOf(shape, "layer")) {
      const auto look = layers.find(*layer);
      // A picture is hidden only by a listed layer that is not visible. If its layer is not listed
      // it is still drawn, unlike an outline.
      if (look != layers.end() && !look->second.visible) continue;
    }
    if (!onCanvas(shape, v, QRectF(QPointF(0, 0), size))) continue;
    const std::string* id = textOf(shape, "id");
    const auto picture = id ? scene.pictures->find(*id) : scene.pictures->end();
    if (picture != scene.pictures->end()) paintPicture(painter, shape, picture->second, v);
  }
  // Shapes wholly off the canvas are skipped: a zoomed-in view of a large design paints only what shows.
  OutlineInk out;
  // Decided apart from the grid: outlines can go through the stroker even when the grid used the
  // sheet.
  if (sheet && canvas::outlineWidth * scale <= 1.5 && scene.thinOutlines) out.sheet = &*sheet;
  for (const Json& shape : shapes) {
    if (shape.is_object() && !isPicture(shape) && onCanvas(shape, v, canvasArea)) {
      paintOutlines(painter, shape, v, layers, out);
    }
  }
  // Over every fill: a shape's outline shows through the tint of another above it.
  if (out.sheet) out.sheet->drawOn(painter);

  if (scene.materialOutline.size() >= 3) {
    QPolygonF ring;
    for (const QPointF& point : scene.materialOutline) ring << v.toScreen(point);
    // The ring is mapped to pixels before it is dashed, so dashes of 8 and gaps of 5 keep their
    // size at any zoom.
    painter.strokePath(canvas::dashesAlong(ring, true, 0, 8, 13), pen(canvas::materialInk, 2));
  }
  paintJobOrigin(painter, view, v);
  paintSelection(painter, view, v);

  if (scene.strokePoints.size() >= 2) {
    QPolygonF stroke;
    for (const QPointF& point : scene.strokePoints) stroke << v.toScreen(point);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(accent, 1.5));
    painter.drawPolyline(stroke);
  }
}
