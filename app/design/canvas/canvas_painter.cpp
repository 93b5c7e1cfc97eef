#include "app/design/canvas/canvas_painter.hpp"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "app/base/side_by_side.hpp"
#include "app/base/theme.hpp"
#include "app/design/canvas/canvas_outlines.hpp"
#include "app/design/canvas/canvas_shapes.hpp"
#include "app/design/canvas/thin_lines.hpp"
#include "app/widgets/dashes.hpp"

namespace canvas {

double gridStep(double scale) { return 10 * scale >= 8 ? 10 : 50; }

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

// The members a frame reads of a shape entry, found in one pass over it:
// a search for each costs more than the rest of a small shape's drawing.
struct ShapeMembers {
  const std::string* kind = nullptr;
  const std::string* layer = nullptr;
  const std::string* id = nullptr;
  const Json* transform = nullptr;
  const Json* bounds = nullptr;
};

ShapeMembers membersOf(const Json& shape) {
  ShapeMembers members;
  if (!shape.is_object()) return members;
  auto text = [](const Json& value) { return value.is_string() ? &value.get_ref<const std::string&>() : nullptr; };
  for (const auto& [key, value] : shape.get_ref<const Json::object_t&>()) {
    if (std::string_view(key) == "kind") members.kind = text(value);
    else if (std::string_view(key) == "layer") members.layer = text(value);
    else if (std::string_view(key) == "id") members.id = text(value);
    else if (std::string_view(key) == "transform") members.transform = &value;
    else if (std::string_view(key) == "bounds") members.bounds = &value;
  }
  return members;
}

double numberAt(const Json* list, std::size_t index) {
  if (!list || !list->is_array() || index >= list->size()) return 0;
  const Json& value = (*list)[index];
  if (const double* exact = value.get_ptr<const double*>()) return *exact;
  return value.is_number() ? value.get<double>() : 0.0;
}

canvas::Transform transformFrom(const Json* list) {
  return {numberAt(list, 0), numberAt(list, 1), numberAt(list, 2), numberAt(list, 3), numberAt(list, 4), numberAt(list, 5)};
}

struct LayerLook {
  bool visible = true;
  bool fill = false;
  QColor colour;
  thin_lines::Ink ink{QColor()};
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
    look.ink = thin_lines::Ink(look.colour);
    looks.emplace(layer["id"].get<std::string>(), look);
  }
  return looks;
}

// Bed point → pixel in one affine step: the shape's transform, then the viewport.
QTransform toScreenOf(const canvas::Transform& t, const BedViewport& v) {
  const double s = v.scale;
  return QTransform(s * t[0], -s * t[1], s * t[2], -s * t[3], v.offset.x() + s * t[4],
                    v.offset.y() + s * (v.bedHeight - t[5]));
}

// Fills of many rows Qt hands to its thread pool, whose wake-ups cost more
// than the fill itself on a busy machine; a column of one device pixel goes
// on as a picture instead, rows as plain fills, both without antialiasing.
void deviceColumn(QPainter& painter, double scale, int x, int top, int bottom, const QColor& colour) {
  const int deviceHeight = int(std::ceil(painter.device()->height() * painter.device()->devicePixelRatioF()));
  top = std::max(top, 0);
  bottom = std::min(bottom, deviceHeight - 1);
  if (bottom < top) return;
  QImage column(1, bottom - top + 1, QImage::Format_ARGB32_Premultiplied);
  column.fill(colour);
  painter.drawImage(QRectF(x / scale, top / scale, 1 / scale, column.height() / scale), column);
}

void deviceRow(QPainter& painter, double scale, int y, int left, int right, const QColor& colour) {
  if (right < left) return;
  painter.fillRect(QRectF(left / scale, y / scale, (right - left + 1) / scale, 1 / scale), colour);
}

// A line of a pixel or so along a row or a column, in device pixels: the
// ink at the share of it each of the two nearest rows or columns takes,
// `coverage` in all. Painter units in, antialiasing off.
void thinStraightLine(QPainter& painter, double scale, bool vertical, double at, double from, double to,
                      const QColor& ink, double coverage) {
  const double centre = at * scale - 0.5;
  const int below = int(std::floor(centre));
  const double fraction = centre - below;
  const int first = int(std::floor(std::min(from, to) * scale)), last = int(std::floor(std::max(from, to) * scale));
  for (const auto& [offset, share] : {std::pair{0, 1 - fraction}, std::pair{1, fraction}}) {
    const double alpha = std::min(1.0, coverage * share);
    if (alpha * ink.alphaF() * 255 < 0.5) continue;
    const QColor colour = withOpacity(ink, alpha);
    if (vertical) deviceColumn(painter, scale, below + offset, first, last, colour);
    else deviceRow(painter, scale, below + offset, first, last, colour);
  }
}

// Lines wholly off the device are dropped before they are built.
bool lineShows(const QPainter& painter, double scale, bool vertical, double at) {
  const QPaintDevice* device = painter.device();
  const double extent = (vertical ? device->width() : device->height()) * device->devicePixelRatioF();
  return at * scale > -2 && at * scale < extent + 2;
}

// Thin lines as whole pixels when the painter is a plain scale of `scale`
// device pixels, else through the stroker.
void paintGrid(QPainter& painter, const BedViewport& v, double bedWidth, double bedHeight, double scale) {
  const double step = canvas::gridStep(v.scale);
  const bool thin = scale > 0 && canvas::majorGridWidth * scale <= 1.5;
  QPainterPath minor;
  QPainterPath major;
  painter.save();
  if (thin) painter.setRenderHint(QPainter::Antialiasing, false);
  auto add = [&](double at, QPointF from, QPointF to) {
    const bool isMajor = std::fmod(std::round(at), 50.0) == 0;
    const QPointF a = v.toScreen(from), b = v.toScreen(to);
    if (thin) {
      const double coverage = isMajor ? canvas::majorGridOpacity * canvas::majorGridWidth : canvas::minorGridOpacity * canvas::minorGridWidth;
      const bool vertical = a.x() == b.x();
      const double position = vertical ? a.x() : a.y();
      if (lineShows(painter, scale, vertical, position)) {
        thinStraightLine(painter, scale, vertical, position, vertical ? a.y() : a.x(), vertical ? b.y() : b.x(),
                         canvas::gridInk, coverage * scale);
      }
      return;
    }
    QPainterPath& path = isMajor ? major : minor;
    path.moveTo(a);
    path.lineTo(b);
  };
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
  painter.restore();
  if (thin) return;
  painter.strokePath(minor, pen(withOpacity(canvas::gridInk, canvas::minorGridOpacity), canvas::minorGridWidth));
  painter.strokePath(major, pen(withOpacity(canvas::gridInk, canvas::majorGridOpacity), canvas::majorGridWidth));
}

void paintPicture(QPainter& painter, const Json& shape, const QImage& picture, const BedViewport& v) {
  if (picture.isNull()) return;
  static const Json none;
  const Json& size = shape.contains("localSize") ? shape["localSize"] : none;
  const double w = size.is_array() && size.size() == 2 && size[0].is_number() ? size[0].get<double>() : 0;
  const double h = size.is_array() && size.size() == 2 && size[1].is_number() ? size[1].get<double>() : 0;
  // Picture pixels → the local box, first row at the top (local y = h).
  const QTransform local(w / picture.width(), 0, 0, -h / picture.height(), 0, h);
  painter.save();
  painter.setTransform(local * toScreenOf(canvas::transformOf(shape), v), true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QPointF(0, 0), picture);
  painter.restore();
}

constexpr double nearby = 1;  // pixels, across and along added

// A shape's box on the canvas, widened by the outline's own width; the
// whole canvas for a shape without bounds, which is always drawn.
QRectF screenBox(const Json* bounds, const BedViewport& v, const QRectF& canvasArea) {
  if (!bounds || !bounds->is_array() || bounds->size() != 4) return canvasArea;
  const QRectF box(numberAt(bounds, 0), numberAt(bounds, 1), numberAt(bounds, 2), numberAt(bounds, 3));
  return QRectF(v.toScreen({box.left(), box.bottom()}), v.toScreen({box.right(), box.top()}))
      .normalized()
      .adjusted(-2, -2, 2, 2);
}

// A line's points through `m`, less those within a pixel of the last one
// kept (the last point always stays): a chord of a pixel strays from the
// curve by a few hundredths of one, and each point costs a join or a step
// of the thin lines. Written from `out` on; returns one past the last kept.
// [low, high] widens to take in their y.
QPointF* keptPoints(const canvas::ShapeOutline& outline, const canvas::OutlineLine& line, const QTransform& m,
                    QPointF* out, double& low, double& high) {
  const double* xy = outline.points.data() + 2 * line.first;
  const double m11 = m.m11(), m21 = m.m21(), dx = m.dx(), m12 = m.m12(), m22 = m.m22(), dy = m.dy();
  double lastX = m11 * xy[0] + m21 * xy[1] + dx, lastY = m12 * xy[0] + m22 * xy[1] + dy;
  *out++ = QPointF(lastX, lastY);
  low = std::min(low, lastY);
  high = std::max(high, lastY);
  for (std::size_t i = 1; i + 1 < line.count; ++i) {
    const double x = m11 * xy[2 * i] + m21 * xy[2 * i + 1] + dx, y = m12 * xy[2 * i] + m22 * xy[2 * i + 1] + dy;
    if (std::abs(x - lastX) + std::abs(y - lastY) < nearby) continue;
    *out++ = QPointF(x, y);
    low = std::min(low, y);
    high = std::max(high, y);
    lastX = x;
    lastY = y;
  }
  const std::size_t end = line.count - 1;
  const double y = m12 * xy[2 * end] + m22 * xy[2 * end + 1] + dy;
  *out++ = QPointF(m11 * xy[2 * end] + m21 * xy[2 * end + 1] + dx, y);
  low = std::min(low, y);
  high = std::max(high, y);
  return out;
}

// Outlines through Qt: one even-odd path per layer, filled for a fill layer,
// then stroked.
void strokeOutlines(QPainter& painter, const canvas::ShapeOutline& outline, const QTransform& m,
                    const std::unordered_map<std::string, LayerLook>& layers, std::vector<QPointF>& kept) {
  for (std::size_t layer = 0; layer < outline.layers.size(); ++layer) {
    const auto look = layers.find(outline.layers[layer]);
    if (look == layers.end() || !look->second.visible) continue;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const std::size_t index : canvas::linesOfLayer(outline, layer)) {
      const canvas::OutlineLine& line = outline.lines[index];
      kept.resize(line.count);
      double low = 0, high = 0;
      kept.resize(std::size_t(keptPoints(outline, line, m, kept.data(), low, high) - kept.data()));
      path.reserve(path.elementCount() + int(kept.size()) + 1);
      path.moveTo(kept.front());
      for (std::size_t i = 1; i < kept.size(); ++i) path.lineTo(kept[i]);
      if (line.closed) path.closeSubpath();
    }
    if (look->second.fill) painter.fillPath(path, withOpacity(look->second.colour, canvas::fillOpacity));
    painter.strokePath(path, pen(look->second.colour, canvas::outlineWidth));
  }
}

// Step 8 of a frame: the shapes' outlines and tints. Thin outlines go with
// the tints into one sheet over what they cover, laid on the canvas at once:
// all tints first, so that a shape's outline shows through the tint of
// another above it, as it does through the stroker's.
struct DrawnShape {
  const canvas::ShapeOutline* outline;
  QTransform toScreen;
};

// A visible line's points in the frame's list: [begin, end).
struct KeptLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  const LayerLook* look = nullptr;
  bool closed = false;
  std::size_t layerIndex = 0;  // in the shape's outline
};

// A shape's visible lines in the frame's list, and the sheet rows its tints
// and outlines may reach.
struct KeptShape {
  std::size_t firstLine = 0;
  std::size_t endLine = 0;
  int top = 0;
  int bottom = std::numeric_limits<int>::max();
  bool fills = false;
  bool oneLayer = true;
};

// Room for the frame's points, left unwritten: each is written before it is
// read, and a million zeroed for nothing cost a millisecond or two.
class PointStore {
 public:
  explicit PointStore(std::size_t count)
      : bytes_(std::make_unique_for_overwrite<std::byte[]>(std::max<std::size_t>(count, 1) * sizeof(QPointF))) {}
  QPointF* data() const { return reinterpret_cast<QPointF*>(bytes_.get()); }

 private:
  std::unique_ptr<std::byte[]> bytes_;
};

// Designs of fewer points draw on this thread: starting others costs more.
constexpr std::size_t pointsForThreads = 50'000;

// The frame's shapes in the sheet's pixels, and their drawing into it.
class ShapeSheet {
 public:
  ShapeSheet(thin_lines::Sheet& sheet, std::span<const DrawnShape> shapes,
             const std::unordered_map<std::string, LayerLook>& layers)
      : sheet_(sheet), shapes_(shapes), layers_(layers), points_(pointsOf(shapes)), kept_(points_) {
    const QPointF shift = sheet_.toPixel({0, 0});
    toSheet_ = QTransform(sheet_.scale(), 0, 0, sheet_.scale(), shift.x(), shift.y());
    std::size_t lines = 0;
    for (const DrawnShape& shape : shapes) lines += shape.outline->lines.size();
    lines_.resize(lines);
    keptShapes_.resize(shapes.size());
  }

  std::size_t points() const { return points_; }

  // On this thread: each shape's points and its tints in turn, while they
  // are fresh in the cache.
  void keepAndFill() {
    std::vector<QPointF> ring;
    std::vector<std::size_t> ends;
    QPointF* out = kept_.data();
    std::size_t line = 0;
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
      out = keepShape(i, out, line);
      line += shapes_[i].outline->lines.size();
      if (keptShapes_[i].fills) fill(i, {}, ring, ends);
    }
  }

  // The shapes [from, to), each into room of its own, so that parts of the
  // list can be kept side by side; `firstPoint` and `firstLine` are where
  // shape `from` begins.
  void keep(std::size_t from, std::size_t to, std::size_t firstPoint, std::size_t firstLine) {
    QPointF* out = kept_.data() + firstPoint;
    for (std::size_t i = from; i < to; ++i) {
      keepShape(i, out, firstLine);
      out += shapes_[i].outline->points.size() / 2;
      firstLine += shapes_[i].outline->lines.size();
    }
  }

  // The tints of every shape reaching `rows`.
  void fills(thin_lines::Rows rows) const {
    std::vector<QPointF> ring;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < keptShapes_.size(); ++i) {
      if (keptShapes_[i].fills && reaches(keptShapes_[i], rows)) fill(i, rows, ring, ends);
    }
  }

  // The outlines of every shape reaching `rows`.
  void outlines(thin_lines::Rows rows) const {
    const double coverage = canvas::outlineWidth * sheet_.scale();
    const QPointF* kept = kept_.data();
    for (const KeptShape& shape : keptShapes_) {
      if (!reaches(shape, rows)) continue;
      for (std::size_t l = shape.firstLine; l < shape.endLine; ++l) {
        const KeptLine& line = lines_[l];
        const thin_lines::Ink& ink = line.look->ink;
        for (std::size_t i = line.begin + 1; i < line.end; ++i) sheet_.line(kept[i - 1], kept[i], ink, coverage, rows);
        if (line.closed && kept[line.end - 1] != kept[line.begin]) {
          sheet_.line(kept[line.end - 1], kept[line.begin], ink, coverage, rows);
        }
      }
    }
  }

 private:
  static std::size_t pointsOf(std::span<const DrawnShape> shapes) {
    std::size_t points = 0;
    for (const DrawnShape& shape : shapes) points += shape.outline->points.size() / 2;
    return points;
  }

  static bool reaches(const KeptShape& shape, thin_lines::Rows rows) {
    return shape.bottom >= rows.first && shape.top < rows.end;
  }

  // The shape's visible lines from `out` on, and from `firstLine` in the
  // line list; returns one past its last point.
  QPointF* keepShape(std::size_t index, QPointF* out, std::size_t firstLine) {
    const canvas::ShapeOutline& outline = *shapes_[index].outline;
    const QTransform m = shapes_[index].toScreen * toSheet_;
    KeptShape& shape = keptShapes_[index];
    shape.firstLine = shape.endLine = firstLine;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const canvas::OutlineLine& line : outline.lines) {
      const auto look = layers_.find(line.layer);
      if (look == layers_.end() || !look->second.visible) continue;
      const std::size_t begin = std::size_t(out - kept_.data());
      out = keptPoints(outline, line, m, out, low, high);
      lines_[shape.endLine++] = {begin, std::size_t(out - kept_.data()), &look->second, line.closed, line.layerIndex};
      shape.fills = shape.fills || look->second.fill;
      shape.oneLayer = shape.oneLayer && lines_[shape.firstLine].look == &look->second;
    }
    // Two rows more each way than a line's two pixels or a tint's edge reach.
    const double limit = double(sheet_.height()) + 4;
    if (std::isfinite(low) && std::isfinite(high)) {
      shape.top = int(std::floor(std::clamp(low, -4.0, limit))) - 2;
      shape.bottom = int(std::floor(std::clamp(high, -4.0, limit))) + 2;
    }
    return out;
  }

  // The shape's tints: each fill layer's lines as one even-odd area.
  void fill(std::size_t index, thin_lines::Rows rows, std::vector<QPointF>& ring,
            std::vector<std::size_t>& ends) const {
    const KeptShape& shape = keptShapes_[index];
    const QPointF* kept = kept_.data();
    ends.clear();
    // The common shape has one layer: its points already lie together.
    if (shape.oneLayer) {
      const std::size_t begin = lines_[shape.firstLine].begin;
      for (std::size_t l = shape.firstLine; l < shape.endLine; ++l) ends.push_back(lines_[l].end - begin);
      const thin_lines::Ink& ink = lines_[shape.firstLine].look->ink;
      sheet_.fillEvenOdd({kept + begin, kept + lines_[shape.endLine - 1].end}, ends, ink, canvas::fillOpacity, rows);
      return;
    }
    // The fill layers' lines gathered in one pass, layer after layer in
    // the order the shape first names them, each layer's lines in turn.
    const canvas::ShapeOutline& outline = *shapes_[index].outline;
    std::vector<std::size_t> starts(outline.layers.size() + 1, 0);      // points
    std::vector<std::size_t> layerLines(outline.layers.size() + 1, 0);  // lines
    std::vector<const thin_lines::Ink*> inks(outline.layers.size(), nullptr);
    for (std::size_t l = shape.firstLine; l < shape.endLine; ++l) {
      const KeptLine& line = lines_[l];
      if (!line.look->fill) continue;
      starts[line.layerIndex + 1] += line.end - line.begin;
      ++layerLines[line.layerIndex + 1];
      inks[line.layerIndex] = &line.look->ink;
    }
    for (std::size_t i = 1; i < starts.size(); ++i) {
      starts[i] += starts[i - 1];
      layerLines[i] += layerLines[i - 1];
    }
    ring.resize(starts.back());
    ends.resize(layerLines.back());
    std::vector<std::size_t> nextPoint(starts.begin(), starts.end() - 1);
    std::vector<std::size_t> nextEnd(layerLines.begin(), layerLines.end() - 1);
    for (std::size_t l = shape.firstLine; l < shape.endLine; ++l) {
      const KeptLine& line = lines_[l];
      if (!line.look->fill) continue;
      std::size_t& at = nextPoint[line.layerIndex];
      std::copy(kept + line.begin, kept + line.end, ring.begin() + std::ptrdiff_t(at));
      at += line.end - line.begin;
      // Ends count from the layer's first point.
      ends[nextEnd[line.layerIndex]++] = at - starts[line.layerIndex];
    }
    for (std::size_t layer = 0; layer < outline.layers.size(); ++layer) {
      if (!inks[layer]) continue;
      sheet_.fillEvenOdd({ring.data() + starts[layer], ring.data() + starts[layer + 1]},
                         {ends.data() + layerLines[layer], ends.data() + layerLines[layer + 1]}, *inks[layer],
                         canvas::fillOpacity, rows);
    }
  }

  thin_lines::Sheet& sheet_;
  std::span<const DrawnShape> shapes_;
  const std::unordered_map<std::string, LayerLook>& layers_;
  QTransform toSheet_;
  std::size_t points_;  // of every shape's lines, room enough for those kept
  PointStore kept_;
  std::vector<KeptLine> lines_;
  std::vector<KeptShape> keptShapes_;
};

// The shapes' tints, then their outlines, into the sheet; a large design's
// on threads side by side.
void drawShapes(thin_lines::Sheet& sheet, std::span<const DrawnShape> shapes,
                const std::unordered_map<std::string, LayerLook>& layers, std::size_t threads) {
  if (shapes.empty()) return;
  ShapeSheet frame(sheet, shapes, layers);
  const std::size_t workers = frame.points() < pointsForThreads ? 1 : threads > 0 ? threads : side_by_side::threads();
  if (workers == 1) {
    frame.keepAndFill();
    frame.outlines({});
    return;
  }
  // A large design: its shapes kept in parts side by side, then drawn in
  // bands of rows side by side, each band taking every shape that reaches
  // it in turn, tints before outlines, so that each pixel is inked as in
  // one pass.
  constexpr std::size_t shapesATask = 512;
  std::vector<std::pair<std::size_t, std::size_t>> taskStarts;  // first point and line of each part
  std::size_t point = 0, line = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (i % shapesATask == 0) taskStarts.emplace_back(point, line);
    point += shapes[i].outline->points.size() / 2;
    line += shapes[i].outline->lines.size();
  }
  side_by_side::share(taskStarts.size(), workers, [&](std::size_t task) {
    frame.keep(task * shapesATask, std::min(shapes.size(), (task + 1) * shapesATask), taskStarts[task].first,
               taskStarts[task].second);
  });
  // Bands of a few dozen rows: a shape across two is drawn in part twice.
  const int height = sheet.height();
  const int rowsABand = std::max(48, int((std::size_t(height) + 3 * workers - 1) / (3 * workers)));
  side_by_side::share(std::size_t((height + rowsABand - 1) / rowsABand), workers, [&](std::size_t band) {
    const thin_lines::Rows rows{int(band) * rowsABand, std::min(height, int(band + 1) * rowsABand)};
    frame.fills(rows);
    frame.outlines(rows);
  });
}

// What a frame keeps of a drawn shape to know it again.
canvas::ShapesPicture::Drawn drawnKey(const DrawnShape& shape) {
  const QTransform& m = shape.toScreen;
  return {shape.outline->reading, {m.m11(), m.m12(), m.m21(), m.m22(), m.dx(), m.dy()}};
}

// Whether a visible layer of the shape's lines is a fill layer.
bool tints(const DrawnShape& shape, const std::unordered_map<std::string, LayerLook>& layers) {
  return std::any_of(shape.outline->layers.begin(), shape.outline->layers.end(), [&](const std::string& layer) {
    const auto look = layers.find(layer);
    return look != layers.end() && look->second.visible && look->second.fill;
  });
}

// How many of the frame's first shapes the kept picture holds as this frame
// draws them: all it holds, or 0 when it can't serve.
std::size_t keptShapesOf(const canvas::ShapesPicture& kept, const std::vector<DrawnShape>& shapes, double scale,
                         QSizeF size, const Json& layerList, const std::unordered_map<std::string, LayerLook>& layers) {
  if (kept.sheet.isNull() || kept.scale != scale || kept.size != size || kept.shapes.size() > shapes.size() ||
      kept.layers != layerList) {
    return 0;
  }
  for (std::size_t i = 0; i < kept.shapes.size(); ++i) {
    if (!(kept.shapes[i] == drawnKey(shapes[i]))) return 0;
  }
  for (std::size_t i = kept.shapes.size(); i < shapes.size(); ++i) {
    if (tints(shapes[i], layers)) return 0;
  }
  return kept.shapes.size();
}

void paintShapes(QPainter& painter, const std::vector<DrawnShape>& shapes, QRectF covered, QSizeF size,
                 const Json& layerList, const std::unordered_map<std::string, LayerLook>& layers, bool thinOutlines,
                 std::size_t threads, canvas::ShapesPicture* kept) {
  if (shapes.empty()) return;
  const double scale = thin_lines::deviceScale(painter);
  // A large design's frame is drawn over the whole canvas and kept; a frame
  // of shapes read anew every time can't be known again.
  std::size_t points = 0;
  for (const DrawnShape& shape : shapes) points += shape.outline->points.size() / 2;
  const bool named = std::none_of(shapes.begin(), shapes.end(),
                                  [](const DrawnShape& shape) { return shape.outline->reading == 0; });
  const bool keeping = kept && !painter.hasClipping() && points >= pointsForThreads && named;
  std::optional<thin_lines::Sheet> sheet;
  std::size_t from = 0;
  if (thinOutlines && scale > 0 && canvas::outlineWidth * scale <= 1.5) {
    from = keeping ? keptShapesOf(*kept, shapes, scale, size, layerList, layers) : 0;
    if (from > 0) sheet.emplace(std::move(kept->sheet), kept->corner, scale);
    else sheet.emplace(painter, keeping ? QRectF(QPointF(0, 0), size) : covered);
  }
  if (!sheet || sheet->isNull()) {
    if (kept) *kept = {};
    std::vector<QPointF> buffer;
    for (const DrawnShape& shape : shapes) strokeOutlines(painter, *shape.outline, shape.toScreen, layers, buffer);
    return;
  }
  drawShapes(*sheet, std::span(shapes).subspan(from), layers, threads);
  sheet->drawOn(painter);
  if (!keeping) return;
  kept->corner = sheet->corner();
  kept->sheet = sheet->release();
  kept->scale = scale;
  kept->size = size;
  if (kept->layers != layerList) kept->layers = layerList;
  kept->shapes.resize(shapes.size());
  for (std::size_t i = from; i < shapes.size(); ++i) kept->shapes[i] = drawnKey(shapes[i]);
}

void paintHandle(QPainter& painter, QPointF at) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(at, canvas::handleRadius, canvas::handleRadius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen(accent, 2.5));
  painter.drawEllipse(at, canvas::handleRadius, canvas::handleRadius);
}

// The selected shapes found while the frame walks the view: for each id of
// the selection in turn, the shapes with that id in view order.
class Picker {
 public:
  explicit Picker(const Json& view) {
    const auto selection = view.find("selection");
    if (selection == view.end() || !selection->is_array()) return;
    for (const Json& id : *selection) {
      if (id.is_string()) ids_.push_back(&id.get_ref<const std::string&>());
    }
    // A large selection is looked up by id rather than compared with each.
    if (ids_.size() > 4) {
      for (std::size_t i = 0; i < ids_.size(); ++i) byId_.emplace(*ids_[i], i);
    }
  }
  // Whether the shape is selected.
  bool offer(const std::string* id, const Json& shape) {
    if (!id || ids_.empty()) return false;
    if (!byId_.empty()) {
      const auto found = byId_.find(*id);
      if (found == byId_.end()) return false;
      picked_.push_back({found->second, &shape});
      return true;
    }
    bool picked = false;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (*ids_[i] == *id) {
        picked_.push_back({i, &shape});
        picked = true;
      }
    }
    return picked;
  }
  std::vector<const Json*> picked() {
    std::stable_sort(picked_.begin(), picked_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Json*> shapes;
    for (const auto& [place, shape] : picked_) shapes.push_back(shape);
    return shapes;
  }

 private:
  std::vector<const std::string*> ids_;
  std::unordered_map<std::string_view, std::size_t> byId_;
  std::vector<std::pair<std::size_t, const Json*>> picked_;
};

// Dashes are laid only this far round the canvas: a huge shape's box, or a
// zoom far into one, would otherwise cost a dash every few pixels of the
// whole edge.
QRectF dashedArea(const QRectF& canvasArea) { return canvasArea.adjusted(-4, -4, 4, 4); }

void paintSelection(QPainter& painter, const std::vector<const Json*>& picked, const BedViewport& v,
                    const QRectF& canvasArea) {
  if (picked.empty()) return;
  const QPen dashes = pen(withOpacity(accent, picked.size() == 1 ? 1 : 0.5), 1.5);
  for (const Json* shape : picked) {
    const auto corners = canvas::cornersOf(*shape);
    QPainterPath outline;
    for (std::size_t i = 0; i < 4; ++i) {
      const QPolygonF edge{v.toScreen(corners[i]), v.toScreen(corners[(i + 1) % 4])};
      outline.addPath(dashes::along(edge, false, 0, 6, 10, dashedArea(canvasArea)));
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

// Step 5: one pixel wide, as the grid is.
void paintBedBorder(QPainter& painter, const QRectF& bed) {
  const double scale = thin_lines::deviceScale(painter);
  if (!(scale > 0) || scale > 1.5) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(canvas::bedBorder, 1));
    painter.drawRect(bed);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const double y : {bed.top(), bed.bottom()}) {
    if (lineShows(painter, scale, false, y)) {
      thinStraightLine(painter, scale, false, y, bed.left() - 0.5, bed.right() + 0.5, canvas::bedBorder, scale);
    }
  }
  for (const double x : {bed.left(), bed.right()}) {
    if (lineShows(painter, scale, true, x)) {
      thinStraightLine(painter, scale, true, x, bed.top() + 1, bed.bottom() - 1, canvas::bedBorder, scale);
    }
  }
  painter.restore();
}

// Steps 1 and 2: the canvas grey only around the bed's whole pixels, which
// the bed's white fills at once; its fractional edges take their share of
// white over the grey, as an antialiased fill gives them.
void paintBackgroundAndBed(QPainter& painter, QSizeF size, const QRectF& bed) {
  const QRectF area(QPointF(0, 0), size);
  const double s = thin_lines::deviceScale(painter);
  const double left = bed.left() * s, top = bed.top() * s, right = bed.right() * s, bottom = bed.bottom() * s;
  const double limit = 1e7;  // device pixels: a bed zoomed that far is all white anyway
  if (!(s > 0) || !(std::abs(left) < limit && std::abs(top) < limit && std::abs(right) < limit && std::abs(bottom) < limit)) {
    painter.fillRect(area, theme::windowBackground);
    painter.fillRect(bed, Qt::white);
    return;
  }
  const int innerLeft = int(std::ceil(left)), innerTop = int(std::ceil(top));
  const int innerRight = std::max(innerLeft, int(std::floor(right))), innerBottom = std::max(innerTop, int(std::floor(bottom)));
  const QRectF inner = QRectF(QPointF(innerLeft, innerTop) / s, QPointF(innerRight, innerBottom) / s) & area;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (inner.isEmpty()) {
    painter.fillRect(area, theme::windowBackground);
  } else {
    const QRectF around[] = {QRectF(area.topLeft(), QPointF(area.right(), inner.top())),
                             QRectF(QPointF(area.left(), inner.bottom()), area.bottomRight()),
                             QRectF(QPointF(area.left(), inner.top()), inner.bottomLeft()),
                             QRectF(inner.topRight(), QPointF(area.right(), inner.bottom()))};
    for (const QRectF& band : around) {
      if (!band.isEmpty()) painter.fillRect(band, theme::windowBackground);
    }
    painter.fillRect(inner, Qt::white);
  }
  auto white = [](double share) { return QColor(255, 255, 255, std::clamp(int(std::lround(share * 255)), 0, 255)); };
  const double leftShare = std::min(innerLeft - left, right - left), topShare = std::min(innerTop - top, bottom - top);
  const double rightShare = innerRight > innerLeft ? right - innerRight : 0;
  const double bottomShare = innerBottom > innerTop ? bottom - innerBottom : 0;
  if (innerBottom > innerTop) {
    if (leftShare > 0) deviceColumn(painter, s, innerLeft - 1, innerTop, innerBottom - 1, white(leftShare));
    if (rightShare > 0) deviceColumn(painter, s, innerRight, innerTop, innerBottom - 1, white(rightShare));
  }
  if (innerRight > innerLeft) {
    if (topShare > 0) deviceRow(painter, s, innerTop - 1, innerLeft, innerRight - 1, white(topShare));
    if (bottomShare > 0) deviceRow(painter, s, innerBottom, innerLeft, innerRight - 1, white(bottomShare));
  }
  const std::pair<int, double> columns[] = {{innerLeft - 1, leftShare}, {innerRight, rightShare}};
  const std::pair<int, double> rows[] = {{innerTop - 1, topShare}, {innerBottom, bottomShare}};
  for (const auto& [x, across] : columns) {
    for (const auto& [y, down] : rows) {
      if (across > 0 && down > 0) deviceRow(painter, s, y, x, x, white(across * down));
    }
  }
  painter.restore();
}

// What lies under the shapes: the background, the bed, the camera picture,
// the grid, the bed's border and the corner mark.
void paintBed(QPainter& painter, QSizeF size, const CanvasScene& scene, const QRectF& bedRect, double bedWidth,
              double bedHeight) {
  const BedViewport& v = scene.viewport;
  paintBackgroundAndBed(painter, size, bedRect);
  if (!scene.underlay.isNull()) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(bedRect, scene.underlay);
    painter.restore();
  }
  // The widths are pixels whatever the zoom.
  paintGrid(painter, v, bedWidth, bedHeight, thin_lines::deviceScale(painter));
  paintBedBorder(painter, bedRect);

  const QPointF corner = v.toScreen({0, 0});
  painter.setPen(pen(accent, 2));
  painter.drawPolyline(QPolygonF{corner - QPointF(0, 18), corner, corner + QPointF(18, 0)});
}

}  // namespace

void paintCanvas(QPainter& painter, QSizeF size, const CanvasScene& scene) {
  static const Json empty = Json::object();
  const Json& view = scene.view ? *scene.view : empty;
  const BedViewport& v = scene.viewport;
  painter.setRenderHint(QPainter::Antialiasing);

  using Layers = CanvasScene::Layers;
  const bool under = scene.layers == Layers::all || scene.layers == Layers::rest;
  const bool over = scene.layers == Layers::all || scene.layers == Layers::over;

  const Json& bed = view.contains("bed") ? view["bed"] : empty;
  const double bedWidth = canvas::number(bed, "width");
  const double bedHeight = canvas::number(bed, "height");
  const QRectF bedRect(v.toScreen({0, bedHeight}), QSizeF(bedWidth * v.scale, bedHeight * v.scale));
  const QRectF canvasArea(QPointF(0, 0), size);
  if (under) paintBed(painter, size, scene, bedRect, bedWidth, bedHeight);

  // Both arms of the choice are references: a temporary in one would copy the whole list.
  static const Json none = Json::array();
  const Json& shapes = view.contains("shapes") && view["shapes"].is_array() ? view["shapes"] : none;
  const auto layers = layersOf(view);
  canvas::OutlineCache frameOnly;
  canvas::OutlineCache& outlines = scene.outlines ? *scene.outlines : frameOnly;
  // Shapes wholly off the canvas are skipped: a zoomed-in view of a large design paints only what shows.
  std::vector<DrawnShape> drawn;
  QRectF covered;
  Picker picker(view);
  for (const Json& shape : shapes) {
    const ShapeMembers members = membersOf(shape);
    if (!shape.is_object()) continue;
    const bool picked = picker.offer(members.id, shape);
    if (scene.layers == Layers::over || (scene.layers == Layers::rest && picked) ||
        (scene.layers == Layers::selected && !picked)) {
      continue;
    }
    const QRectF box = screenBox(members.bounds, v, canvasArea) & canvasArea;
    if (box.isEmpty()) continue;
    if (members.kind && *members.kind == "image") {
      if (!scene.pictures) continue;
      if (members.layer) {
        const auto look = layers.find(*members.layer);
        if (look != layers.end() && !look->second.visible) continue;
      }
      const auto picture = members.id ? scene.pictures->find(*members.id) : scene.pictures->end();
      if (picture != scene.pictures->end()) paintPicture(painter, shape, picture->second, v);
      continue;
    }
    drawn.push_back({&outlines.of(shape), toScreenOf(transformFrom(members.transform), v)});
    covered = covered.isEmpty() ? box : covered.united(box);
  }
  static const Json noLayers = Json::array();
  const Json& layerList = view.contains("layers") ? view["layers"] : noLayers;
  // Only a whole frame is kept: a drag's layers leave the kept one as it was.
  canvas::ShapesPicture* kept = scene.layers == Layers::all && scene.outlines ? scene.shapesPicture : nullptr;
  paintShapes(painter, drawn, covered, size, layerList, layers, scene.thinOutlines, scene.threads, kept);
  // A layer's frame asks for some shapes only: the others' outlines stay kept.
  if (scene.layers == Layers::all) outlines.endFrame();

  if (under && scene.materialOutline.size() >= 3) {
    QPolygonF ring;
    for (const QPointF& point : scene.materialOutline) ring << v.toScreen(point);
    painter.strokePath(dashes::along(ring, true, 0, 8, 13, dashedArea(canvasArea)), pen(canvas::materialInk, 2));
  }
  if (!over) return;
  paintJobOrigin(painter, view, v);
  paintSelection(painter, picker.picked(), v, canvasArea);

  if (scene.strokePoints.size() >= 2) {
    QPolygonF stroke;
    for (const QPointF& point : scene.strokePoints) stroke << v.toScreen(point);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(accent, 1.5));
    painter.drawPolyline(stroke);
  }
}
