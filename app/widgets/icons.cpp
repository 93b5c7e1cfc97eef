/*
 * Draws small vector pictures through free functions that take a QPainter, and wraps them in thin
 * widgets that call those functions from paintEvent with their stored state. A widget's setter
 * only stores the value and asks for an update, so the drawing itself happens later in the paint
 * event. Each paint function saves the painter before changing it and restores it afterwards, so
 * pen, scale and hints don't leak to the caller. Dashes are real geometry: a figure is flattened
 * to polygons, cut into pieces and stroked with a round pen. The grid marks also watch their
 * parent to stay the same size as it.
 */
#include "app/widgets/icons.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/widgets/dashes.hpp"

namespace icons {

namespace {

QPen roundPen(const QColor& colour, double width) {
  QPen line(colour, width);
  line.setCapStyle(Qt::RoundCap);
  line.setJoinStyle(Qt::RoundJoin);
  return line;
}

// A closed figure as dashes along its flattened length.
QPainterPath dashed(const QPainterPath& figure, double first, double dash, double period) {
  QPainterPath pieces;
  // The pattern starts afresh at `first` on each subpath; it doesn't run on from one ring to the
  // next.
  for (const QPolygonF& ring : figure.toSubpathPolygons()) pieces.addPath(dashes::along(ring, true, first, dash, period));
  return pieces;
}

// Measures the same flattened polygons that dashed() cuts, so a dash length derived from it fits
// them. The closing edge is added only when the ring doesn't already end on its first point, or it
// would count twice.
double perimeter(const QPainterPath& figure) {
  double length = 0;
  for (const QPolygonF& ring : figure.toSubpathPolygons()) {
    for (qsizetype i = 1; i < ring.size(); ++i) length += QLineF(ring[i - 1], ring[i]).length();
    if (!ring.isEmpty() && ring.first() != ring.last()) length += QLineF(ring.last(), ring.first()).length();
  }
  return length;
}

}  // namespace

void paintSymbol(QPainter& painter, SymbolKind kind, double width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates are in the 24-unit grid, and pen widths scale too: at 22 pixels a pen
  // of 2 comes out about 1.8 pixels wide.
  painter.scale(width / 24, width / 24);
  const QColor ink = Qt::black;
  switch (kind) {
    case SymbolKind::cursorArrow: {
      const QPolygonF arrow{{6, 2.5}, {6, 19.5}, {10.2, 15.6}, {13, 21.6}, {15.6, 20.4}, {12.8, 14.5}, {18.6, 14.3}};
      painter.setPen(Qt::NoPen);
      painter.setBrush(ink);
      painter.drawPolygon(arrow);
      break;
    }
    case SymbolKind::pencilTip: {
      painter.setPen(roundPen(ink, 2));
      const QPointF tip(12, 2.5);
      for (const QPointF to : {QPointF(18.5, 21), QPointF(5.5, 21), QPointF(12, 9)}) painter.drawLine(tip, to);
      painter.setPen(Qt::NoPen);
      painter.setBrush(ink);
      painter.drawEllipse(QPointF(12, 4), 1.6, 1.6);
      break;
    }
    case SymbolKind::checklist:
    case SymbolKind::checklistChecked:
      for (const double y : {7.0, 17.0}) {
        painter.setBrush(Qt::NoBrush);
        // Set again for each row, because a checked row ends with no pen and the next would lose
        // its ring and line.
        painter.setPen(roundPen(ink, 1.6));
        painter.drawEllipse(QPointF(5, y), 2.6, 2.6);
        painter.drawLine(QPointF(11, y), QPointF(21, y));
        if (kind == SymbolKind::checklistChecked) {
          painter.setPen(Qt::NoPen);
          painter.setBrush(ink);
          painter.drawEllipse(QPointF(5, y), 2.6, 2.6);
        }
      }
      break;
  }
  painter.restore();
}

void paintDashed(QPainter& painter, bool outline, QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  QPainterPath figure;
  if (outline) {
    figure.addEllipse(QRectF(QPointF(1.5, 1.5), QPointF(w - 1.5, h - 1.5)));
  } else {
    // The 1.5 inset holds half the 1.6 pen, so the stroke isn't cut at the edge. At 19 × 19 the
    // box runs from y 3.4 to 15.6.
    figure.addRoundedRect(QRectF(QPointF(1.5, 1.5 + 0.1 * h), QPointF(w - 1.5, 0.9 * h - 1.5)), 3, 3);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.strokePath(dashed(figure, 0, 2.2, 4.2), roundPen(accent, 1.6));
  painter.restore();
}

QSizeF dashedShapeSize(bool outline) { return outline ? QSizeF(19, 19) : QSizeF(23.75, 19); }

void paintDashedShape(QPainter& painter, bool outline, const QColor& colour, QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  const double a = 0.12 * h;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QPen ink = roundPen(colour, 0.085 * h);
  if (outline) {
    const double side = std::min(w, h) - 2 * a;
    const QRectF square((w - side) / 2, (h - side) / 2, side, side);
    constexpr double sweep = 0.24870941840919192;  // radians: 0.475 of each 30° step
    QPainterPath arcs;
    for (int i = 0; i < 12; ++i) {
      // Clockwise from the x axis on screen, as the angles are meant; Qt turns the other way.
      const double start = -i * 30.0;
      // Moving first starts a new subpath; arcTo alone would join the arcs with straight lines.
      // Each arc covers 14.25° of its 30° step, and the round caps then eat into the gap at both
      // ends.
      arcs.arcMoveTo(square, start);
      arcs.arcTo(square, start, -sweep * 180 / std::numbers::pi);
    }
    painter.strokePath(arcs, ink);
  } else {
    QPainterPath box;
    box.addRoundedRect(QRectF(QPointF(a, 0.2 * h), QPointF(w - a, 0.8 * h)), 0.08 * h, 0.08 * h);
    // A dash and a gap of u each make a period of 2u, so exactly 11 periods go round the outline
    // and the pattern meets itself without a cut dash. At 23.75 × 19 the outline is about 58.6
    // long and u about 2.66.
    const double u = perimeter(box) / 22;
    painter.strokePath(dashed(box, 0.25 * u, u, 2 * u), ink);
  }
  painter.restore();
}

void paintGridMarks(QPainter& painter, const std::vector<QPointF>& points, QSizeF bed, QSizeF picture) {
  // Written as a negation so that a NaN width is turned away along with zero and negative ones,
  // before the division.
  if (!(bed.width() > 0)) return;
  const double k = picture.width() / bed.width();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen line(gridMarkInk, 1.5);
  line.setCapStyle(Qt::FlatCap);
  painter.setPen(line);
  for (const QPointF& point : points) {
    // One scale, taken from the widths, serves both axes, so the picture must have the bed's
    // proportions. On a 400 × 400 bed shown 800 pixels wide, k is 2 and the point (100, 50) lands
    // at (200, 700). The arms stay 6 pixels long at any scale.
    const QPointF at(point.x() * k, (bed.height() - point.y()) * k);
    painter.drawLine(at - QPointF(6, 0), at + QPointF(6, 0));
    painter.drawLine(at - QPointF(0, 6), at + QPointF(0, 6));
  }
  painter.restore();
}

}  // namespace icons

SymbolIcon::SymbolIcon(SymbolKind kind, QWidget* parent) : QWidget(parent), kind_(kind) { setFixedSize(22, 22); }

void SymbolIcon::setKind(SymbolKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  update();
}

void SymbolIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  icons::paintSymbol(painter, kind_, width());
}

DashedIcon::DashedIcon(bool outline, QWidget* parent) : QWidget(parent), outline_(outline) { setFixedSize(19, 19); }

void DashedIcon::setOutline(bool outline) {
  if (outline == outline_) return;
  outline_ = outline;
  update();
}

void DashedIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  icons::paintDashed(painter, outline_, size());
}

DashedShapeIcon::DashedShapeIcon(bool outline, const QColor& colour, QWidget* parent)
    : QWidget(parent), outline_(outline), colour_(colour) {
  setOutline(outline);
}

// Has no early return for an unchanged value: the constructor has already stored `outline` when it
// calls this, and still needs the fixed size set.
void DashedShapeIcon::setOutline(bool outline) {
  outline_ = outline;
  // 23.75 pixels make no whole widget: the figure keeps its width inside 24.
  setFixedSize(outline ? QSize(19, 19) : QSize(24, 19));
  update();
}

void DashedShapeIcon::setColour(const QColor& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

void DashedShapeIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  icons::paintDashedShape(painter, outline_, colour_, icons::dashedShapeSize(outline_));
}

GridMarks::GridMarks(std::vector<QPointF> points, QSizeF bed, QWidget* parent)
    : QWidget(parent), points_(std::move(points)), bed_(bed) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (parent) {
    // The filter only reports later resizes, so the current size is taken here.
    resize(parent->size());
    parent->installEventFilter(this);
  }
}

bool GridMarks::eventFilter(QObject* watched, QEvent* event) {
  // Only reacts to the resize and doesn't consume it, so the parent still handles its own event.
  if (watched == parentWidget() && event->type() == QEvent::Resize) resize(parentWidget()->size());
  return QWidget::eventFilter(watched, event);
}

void GridMarks::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  icons::paintGridMarks(painter, points_, bed_, size());
}
