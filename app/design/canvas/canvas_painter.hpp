#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/base/json.hpp"
#include "app/design/canvas/viewport.hpp"

class QPainter;

namespace canvas {

class OutlineCache;

// The thin outlines of the last whole frame of a large design, kept by the
// canvas from frame to frame. A frame whose first shapes are the kept ones
// as they were drawn (the same lines on the same pixels, the same layers)
// starts from this picture and draws only the shapes above them: a copy of a
// large drawing, or a new selection, costs what the new lines cost. The
// picture serves only when the new shapes tint nothing: tints go under every
// outline. Never scaled: another zoom or size draws the frame anew.
struct ShapesPicture {
  QImage sheet;  // the whole canvas in device pixels; null for none kept
  QPointF corner;
  double scale = 0;  // device pixels per painter unit
  QSizeF size;       // the canvas, painter units
  Json layers;       // the view's layers as drawn
  struct Drawn {
    std::uint64_t reading = 0;         // ShapeOutline::reading
    std::array<double, 6> toScreen{};  // its lines' map onto the painter
    bool operator==(const Drawn&) const = default;
  };
  std::vector<Drawn> shapes;  // in the order drawn
};

}  // namespace canvas

// Everything one frame of the design canvas shows. The painter holds no state:
// the canvas gathers this anew for every paint.
struct CanvasScene {
  const Json* view = nullptr;  // the application state's view; shapes carry their lines
  BedViewport viewport;
  std::vector<QPointF> strokePoints;                           // bed mm, the stroke being drawn
  const std::unordered_map<std::string, QImage>* pictures = nullptr;  // decoded, by shape id
  QImage underlay;                       // the camera picture under the design; null for none
  std::vector<QPointF> materialOutline;  // bed mm, the material piece found; empty for none
  // Outlines of a pixel or so drawn by our own thin lines rather than Qt's
  // stroker, which costs a hundred times more; both put them on the same pixels.
  bool thinOutlines = true;
  // The shapes' lines read once per revision, kept from frame to frame by
  // the canvas; null reads them anew.
  canvas::OutlineCache* outlines = nullptr;
  // The last whole frame's outlines, kept by the canvas (with `outlines`);
  // null draws every frame's anew.
  canvas::ShapesPicture* shapesPicture = nullptr;
  // Threads a large design's shapes may be drawn on, a band of rows each;
  // 0 for as many as the machine offers, 1 for this one alone.
  std::size_t threads = 0;
  // The frame whole, or one of the three layers a drag of the selection
  // draws it from: `rest` everything under the selected shapes' level but
  // them, `selected` those shapes alone on a clear picture, `over` what lies
  // over every shape (the job origin, the selection's frame and handles, the
  // stroke being drawn).
  enum class Layers { all, rest, selected, over };
  Layers layers = Layers::all;
};

namespace canvas {

// Colours and widths of the canvas; widths are pixels whatever the zoom.
inline const QColor accent = QColor::fromRgba(0xFFFF5A1F);
inline const QColor gridInk{0x3C, 0x3C, 0x43};
inline const QColor bedBorder = QColor::fromRgba(0x993C3C43);
inline const QColor materialInk = QColor::fromRgba(0xFF34C759);
inline const QColor jobOriginInk = QColor::fromRgba(0xFFFF3B30);
inline constexpr double minorGridOpacity = 0.09;
inline constexpr double majorGridOpacity = 0.21;
inline constexpr double minorGridWidth = 0.5;
inline constexpr double majorGridWidth = 0.75;
inline constexpr double outlineWidth = 1.25;
inline constexpr double fillOpacity = 0.25;
inline constexpr double handleRadius = 7;

// The grid step in millimetres: 10 while 10 mm are at least 8 pixels, else 50.
double gridStep(double scale);

// Where the job origin lies on the burn bounds [x, y, w, h] for an anchor
// ("topLeft" … "bottomRight"; another text counts as "topLeft").
QPointF jobOriginPoint(const Json& burnBounds, const std::string& anchor);

}  // namespace canvas

// Draws the whole canvas of `size` pixels from scratch.
void paintCanvas(QPainter& painter, QSizeF size, const CanvasScene& scene);
