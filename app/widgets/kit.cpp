#include "app/widgets/kit.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTransform>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace widgets {

QFont kitFont(double points, QFont::Weight weight) {
  QFont face = QApplication::font();
  face.setPixelSize(std::max(1, int(std::lround(points))));
  face.setWeight(weight);
  return face;
}

namespace {

class WheelPasser : public QObject {
 public:
  explicit WheelPasser(QWidget* control) : QObject(control) { control->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    // Handed on by hand: Qt passes an ignored wheel event up only when it
    // came from the window system.
    const auto* wheel = static_cast<QWheelEvent*>(event);
    for (QWidget* up = static_cast<QWidget*>(watched)->parentWidget(); up; up = up->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(up);
      if (!area) continue;
      QWidget* port = area->viewport();
      QWheelEvent passed(port->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                         wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                         wheel->source());
      QCoreApplication::sendEvent(port, &passed);
      break;
    }
    return true;
  }
};

QPen iconPen(const QColor& colour, const QRectF& box) {
  QPen pen(colour, std::max(1.2, box.width() * 0.11));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

QPointF at(const QRectF& box, double x, double y) {
  return {box.left() + x * box.width(), box.top() + y * box.height()};
}

void capsule(QPainter& painter, const QRectF& box, const QColor& fill) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const double radius = box.height() / 2;
  painter.drawRoundedRect(box, radius, radius);
}

}  // namespace

void fillRounded(QPainter& painter, const QRectF& box, const QColor& colour, double radius) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(box, radius, radius);
}

void drawUpDownChevron(QPainter& painter, double x, double y) {
  painter.drawPolyline(QPolygonF({QPointF(x - 4, y - 2), QPointF(x, y - 6), QPointF(x + 4, y - 2)}));
  painter.drawPolyline(QPolygonF({QPointF(x - 4, y + 2), QPointF(x, y + 6), QPointF(x + 4, y + 2)}));
}

void drawIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& colour) {
  if (icon == Icon::None) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(iconPen(colour, box));
  painter.setBrush(Qt::NoBrush);
  auto line = [&](double x1, double y1, double x2, double y2) { painter.drawLine(at(box, x1, y1), at(box, x2, y2)); };
  auto poly = [&](std::initializer_list<std::pair<double, double>> points, bool fill) {
    QPolygonF polygon;
    for (const auto& [x, y] : points) polygon << at(box, x, y);
    if (fill) {
      painter.setBrush(colour);
      painter.drawPolygon(polygon);
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.drawPolyline(polygon);
    }
  };
  // Curved figures are laid out in the unit box and mapped onto the real one,
  // so the pen keeps its width whatever the size.
  const QTransform toBox = QTransform::fromTranslate(box.left(), box.top()).scale(box.width(), box.height());
  auto path = [&](const QPainterPath& unit, bool fill) {
    painter.setBrush(fill ? QBrush(colour) : QBrush(Qt::NoBrush));
    painter.drawPath(toBox.map(unit));
    painter.setBrush(Qt::NoBrush);
  };
  // An arc of the circle about (x, y) with the given radius, angles in degrees
  // counter-clockwise from three o'clock.
  auto arc = [&](double x, double y, double radius, double from, double sweep) {
    painter.drawArc(QRectF(at(box, x - radius, y - radius), at(box, x + radius, y + radius)), int(from * 16),
                    int(sweep * 16));
  };
  auto dot = [&](double x, double y, double radius) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(at(box, x, y), box.width() * radius, box.height() * radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(iconPen(colour, box));
  };
  auto camera = [&] {
    painter.drawRoundedRect(QRectF(at(box, 0.1, 0.3), at(box, 0.9, 0.82)), box.width() * 0.08, box.width() * 0.08);
    painter.drawEllipse(at(box, 0.5, 0.56), box.width() * 0.15, box.width() * 0.15);
    line(0.35, 0.3, 0.42, 0.18);
    line(0.42, 0.18, 0.58, 0.18);
    line(0.58, 0.18, 0.65, 0.3);
  };
  const QRectF inner = box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, -box.height() * 0.1);
  switch (icon) {
    case Icon::None: break;
    case Icon::Plus: line(0.5, 0.15, 0.5, 0.85); line(0.15, 0.5, 0.85, 0.5); break;
    case Icon::Minus: line(0.15, 0.5, 0.85, 0.5); break;
    case Icon::Check: poly({{0.15, 0.52}, {0.4, 0.78}, {0.87, 0.25}}, false); break;
    case Icon::Close: line(0.22, 0.22, 0.78, 0.78); line(0.78, 0.22, 0.22, 0.78); break;
    case Icon::Play: poly({{0.28, 0.15}, {0.85, 0.5}, {0.28, 0.85}}, true); break;
    case Icon::Pause: line(0.35, 0.2, 0.35, 0.8); line(0.65, 0.2, 0.65, 0.8); break;
    case Icon::Stop:
      painter.setBrush(colour);
      painter.drawRoundedRect(QRectF(at(box, 0.22, 0.22), at(box, 0.78, 0.78)), box.width() * 0.06, box.width() * 0.06);
      break;
    case Icon::Home: poly({{0.15, 0.5}, {0.5, 0.15}, {0.85, 0.5}}, false); poly({{0.27, 0.42}, {0.27, 0.85}, {0.73, 0.85}, {0.73, 0.42}}, false); break;
    case Icon::ArrowUp: line(0.5, 0.85, 0.5, 0.18); poly({{0.22, 0.45}, {0.5, 0.17}, {0.78, 0.45}}, false); break;
    case Icon::ArrowDown: line(0.5, 0.15, 0.5, 0.82); poly({{0.22, 0.55}, {0.5, 0.83}, {0.78, 0.55}}, false); break;
    case Icon::ArrowLeft: line(0.85, 0.5, 0.18, 0.5); poly({{0.45, 0.22}, {0.17, 0.5}, {0.45, 0.78}}, false); break;
    case Icon::ArrowRight: line(0.15, 0.5, 0.82, 0.5); poly({{0.55, 0.22}, {0.83, 0.5}, {0.55, 0.78}}, false); break;
    case Icon::Warning:
      poly({{0.5, 0.12}, {0.9, 0.86}, {0.1, 0.86}, {0.5, 0.12}}, false);
      line(0.5, 0.4, 0.5, 0.6);
      line(0.5, 0.73, 0.5, 0.74);
      break;
    case Icon::Info:
      painter.drawEllipse(inner);
      line(0.5, 0.45, 0.5, 0.72);
      line(0.5, 0.3, 0.5, 0.31);
      break;
    case Icon::Trash:
      line(0.15, 0.25, 0.85, 0.25);
      line(0.4, 0.15, 0.6, 0.15);
      poly({{0.25, 0.25}, {0.3, 0.87}, {0.7, 0.87}, {0.75, 0.25}}, false);
      break;
    case Icon::Gear:
      painter.drawEllipse(QRectF(at(box, 0.32, 0.32), at(box, 0.68, 0.68)));
      for (int k = 0; k < 8; ++k) {
        const double angle = k * M_PI / 4;
        line(0.5 + 0.25 * std::cos(angle), 0.5 + 0.25 * std::sin(angle), 0.5 + 0.4 * std::cos(angle),
             0.5 + 0.4 * std::sin(angle));
      }
      break;
    case Icon::Link:
      painter.drawRoundedRect(QRectF(at(box, 0.1, 0.35), at(box, 0.55, 0.65)), box.width() * 0.15, box.width() * 0.15);
      painter.drawRoundedRect(QRectF(at(box, 0.45, 0.35), at(box, 0.9, 0.65)), box.width() * 0.15, box.width() * 0.15);
      break;
    case Icon::Frame: {
      QPen dashed = iconPen(colour, box);
      dashed.setWidthF(std::max(1.0, box.width() * 0.08));
      dashed.setDashPattern({2, 2});
      painter.setPen(dashed);
      painter.drawRect(inner);
      break;
    }
    case Icon::Laser:
      line(0.5, 0.1, 0.5, 0.62);
      painter.setBrush(colour);
      painter.drawEllipse(at(box, 0.5, 0.78), box.width() * 0.12, box.width() * 0.12);
      break;
    case Icon::Folder: poly({{0.1, 0.25}, {0.4, 0.25}, {0.5, 0.35}, {0.9, 0.35}, {0.9, 0.82}, {0.1, 0.82}, {0.1, 0.25}}, false); break;
    case Icon::Camera: camera(); break;
    case Icon::Refresh:
      painter.drawArc(inner, 60 * 16, 290 * 16);
      poly({{0.62, 0.08}, {0.75, 0.17}, {0.63, 0.3}}, false);
      break;
    case Icon::Bolt: poly({{0.58, 0.08}, {0.25, 0.55}, {0.5, 0.55}, {0.42, 0.92}, {0.75, 0.45}, {0.5, 0.45}, {0.58, 0.08}}, true); break;
    case Icon::Flame: {
      QPainterPath outer({0.5, 0.9});
      outer.cubicTo(0.28, 0.9, 0.18, 0.74, 0.22, 0.56);
      outer.cubicTo(0.26, 0.4, 0.44, 0.32, 0.44, 0.1);
      outer.cubicTo(0.62, 0.2, 0.82, 0.42, 0.8, 0.62);
      outer.cubicTo(0.79, 0.79, 0.68, 0.9, 0.5, 0.9);
      path(outer, false);
      QPainterPath core({0.5, 0.9});
      core.cubicTo(0.4, 0.9, 0.36, 0.8, 0.4, 0.72);
      core.cubicTo(0.43, 0.65, 0.5, 0.62, 0.53, 0.55);
      core.cubicTo(0.6, 0.62, 0.64, 0.72, 0.61, 0.8);
      core.cubicTo(0.59, 0.86, 0.55, 0.9, 0.5, 0.9);
      path(core, true);
      break;
    }
    case Icon::Document:
      poly({{0.58, 0.1}, {0.22, 0.1}, {0.22, 0.9}, {0.78, 0.9}, {0.78, 0.3}, {0.58, 0.1}}, false);
      poly({{0.58, 0.1}, {0.58, 0.3}, {0.78, 0.3}}, false);
      line(0.36, 0.52, 0.64, 0.52);
      line(0.36, 0.7, 0.64, 0.7);
      break;
    case Icon::Unlock: {
      painter.drawRoundedRect(QRectF(at(box, 0.12, 0.46), at(box, 0.66, 0.9)), box.width() * 0.07, box.width() * 0.07);
      // The shackle swung up and off to the right: one leg out of the body.
      QPainterPath shackle({0.52, 0.46});
      shackle.lineTo(0.52, 0.27);
      shackle.arcTo(QRectF(0.52, 0.1, 0.34, 0.34), 180, -180);
      shackle.lineTo(0.86, 0.36);
      path(shackle, false);
      line(0.39, 0.63, 0.39, 0.72);
      break;
    }
    case Icon::WifiWarning:
      dot(0.4, 0.8, 0.07);
      arc(0.4, 0.8, 0.18, 55, 70);
      arc(0.4, 0.8, 0.35, 55, 70);
      arc(0.4, 0.8, 0.52, 55, 70);
      line(0.88, 0.3, 0.88, 0.6);
      line(0.88, 0.79, 0.88, 0.8);
      break;
    case Icon::StopSign: {
      QPolygonF octagon;
      for (int k = 0; k < 8; ++k) {
        const double angle = (k + 0.5) * M_PI / 4;
        octagon << at(box, 0.5 + 0.41 * std::cos(angle), 0.5 + 0.41 * std::sin(angle));
      }
      painter.drawPolygon(octagon);
      line(0.5, 0.3, 0.5, 0.54);
      line(0.5, 0.69, 0.5, 0.7);
      break;
    }
    case Icon::People:
      painter.drawEllipse(at(box, 0.36, 0.36), box.width() * 0.13, box.height() * 0.13);
      arc(0.36, 0.88, 0.26, 0, 180);
      painter.drawEllipse(at(box, 0.7, 0.3), box.width() * 0.11, box.height() * 0.11);
      arc(0.7, 0.76, 0.21, 0, 75);
      break;
    case Icon::Compass:
      painter.drawEllipse(inner);
      poly({{0.66, 0.34}, {0.56, 0.56}, {0.34, 0.66}, {0.44, 0.44}, {0.66, 0.34}}, true);
      break;
    case Icon::Question: {
      painter.drawEllipse(inner);
      QPainterPath hook({0.38, 0.4});
      hook.arcTo(QRectF(0.38, 0.28, 0.24, 0.24), 180, -230);
      hook.lineTo(0.5, 0.56);
      hook.lineTo(0.5, 0.58);
      path(hook, false);
      line(0.5, 0.72, 0.5, 0.73);
      break;
    }
    case Icon::Download:
      line(0.5, 0.12, 0.5, 0.62);
      poly({{0.3, 0.43}, {0.5, 0.63}, {0.7, 0.43}}, false);
      poly({{0.15, 0.62}, {0.15, 0.86}, {0.85, 0.86}, {0.85, 0.62}}, false);
      break;
    case Icon::Code:
      poly({{0.3, 0.26}, {0.1, 0.5}, {0.3, 0.74}}, false);
      poly({{0.7, 0.26}, {0.9, 0.5}, {0.7, 0.74}}, false);
      line(0.58, 0.2, 0.42, 0.8);
      break;
    case Icon::Antenna:
      line(0.5, 0.5, 0.5, 0.9);
      dot(0.5, 0.4, 0.08);
      arc(0.5, 0.4, 0.2, -40, 80);
      arc(0.5, 0.4, 0.2, 140, 80);
      arc(0.5, 0.4, 0.38, -40, 80);
      arc(0.5, 0.4, 0.38, 140, 80);
      break;
    case Icon::Desktop:
      painter.drawRoundedRect(QRectF(at(box, 0.1, 0.16), at(box, 0.9, 0.68)), box.width() * 0.06, box.width() * 0.06);
      line(0.5, 0.68, 0.5, 0.84);
      line(0.32, 0.85, 0.68, 0.85);
      break;
    case Icon::BoltCircle:
      painter.drawEllipse(inner);
      poly({{0.54, 0.24}, {0.36, 0.52}, {0.5, 0.52}, {0.46, 0.76}, {0.64, 0.48}, {0.5, 0.48}, {0.54, 0.24}}, true);
      break;
    case Icon::Shield: {
      QPainterPath shield({0.5, 0.1});
      shield.lineTo(0.84, 0.22);
      shield.lineTo(0.84, 0.48);
      shield.cubicTo(0.84, 0.7, 0.7, 0.84, 0.5, 0.91);
      shield.cubicTo(0.3, 0.84, 0.16, 0.7, 0.16, 0.48);
      shield.lineTo(0.16, 0.22);
      shield.closeSubpath();
      path(shield, false);
      break;
    }
    case Icon::CameraOff:
      camera();
      line(0.12, 0.1, 0.88, 0.9);
      break;
    case Icon::Crosshair:
      painter.drawEllipse(at(box, 0.5, 0.5), box.width() * 0.27, box.height() * 0.27);
      line(0.5, 0.08, 0.5, 0.3);
      line(0.5, 0.7, 0.5, 0.92);
      line(0.08, 0.5, 0.3, 0.5);
      line(0.7, 0.5, 0.92, 0.5);
      break;
    case Icon::Grid:
      // Copies in rows and columns.
      for (double x : {0.12, 0.56})
        for (double y : {0.12, 0.56}) painter.drawRect(QRectF(at(box, x, y), at(box, x + 0.32, y + 0.32)));
      break;
    case Icon::Offset:
      // A shape with an outline round it.
      painter.drawRect(QRectF(at(box, 0.32, 0.32), at(box, 0.68, 0.68)));
      painter.drawRoundedRect(QRectF(at(box, 0.1, 0.1), at(box, 0.9, 0.9)), box.width() * 0.18, box.height() * 0.18);
      break;
    case Icon::WarningFilled: {
      // The triangle with its rounded pen corners, the mark left open.
      QPainterPath triangle({0.5, 0.12});
      triangle.lineTo(0.9, 0.86);
      triangle.lineTo(0.1, 0.86);
      triangle.closeSubpath();
      triangle = toBox.map(triangle);
      QPainterPathStroker stroker(iconPen(colour, box));
      QPainterPath solid = triangle.united(stroker.createStroke(triangle));
      QPainterPath mark;
      const double bar = box.width() * 0.055;
      mark.addRoundedRect(QRectF(at(box, 0.5, 0.38) - QPointF(bar, 0), at(box, 0.5, 0.62) + QPointF(bar, 0)), bar, bar);
      mark.addEllipse(at(box, 0.5, 0.74), bar * 1.1, bar * 1.1);
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawPath(solid.subtracted(mark));
      break;
    }
    case Icon::MagicWand:
      line(0.15, 0.85, 0.62, 0.38);
      poly({{0.72, 0.08}, {0.76, 0.2}, {0.88, 0.24}, {0.76, 0.28}, {0.72, 0.4}, {0.68, 0.28}, {0.56, 0.24}, {0.68, 0.2}}, true);
      dot(0.36, 0.2, 0.05);
      dot(0.86, 0.6, 0.05);
      break;
    case Icon::Scribble: {
      QPainterPath scribble({0.1, 0.7});
      scribble.cubicTo(0.25, 0.15, 0.4, 0.15, 0.42, 0.45);
      scribble.cubicTo(0.44, 0.8, 0.6, 0.85, 0.66, 0.45);
      scribble.cubicTo(0.7, 0.2, 0.85, 0.2, 0.9, 0.35);
      path(scribble, false);
      break;
    }
    case Icon::Book: {
      // An open book: two pages bowed from the spine.
      QPainterPath left({0.5, 0.28});
      left.cubicTo(0.4, 0.18, 0.22, 0.18, 0.1, 0.24);
      left.lineTo(0.1, 0.8);
      left.cubicTo(0.22, 0.74, 0.4, 0.74, 0.5, 0.84);
      QPainterPath right({0.5, 0.28});
      right.cubicTo(0.6, 0.18, 0.78, 0.18, 0.9, 0.24);
      right.lineTo(0.9, 0.8);
      right.cubicTo(0.78, 0.74, 0.6, 0.74, 0.5, 0.84);
      path(left, false);
      path(right, false);
      line(0.5, 0.28, 0.5, 0.84);
      break;
    }
  }
  painter.restore();
}

// --- TapControl

TapControl::TapControl(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void TapControl::setAction(std::function<void()> action) {
  const bool had = hasAction();
  action_ = std::move(action);
  if (had == hasAction()) return;
  setFocusPolicy(hasAction() ? Qt::TabFocus : Qt::NoFocus);
  if (!hasAction()) {
    if (hasFocus()) clearFocus();
    pressed_ = false;
  }
  actionChanged();
  update();
}

void TapControl::tap() {
  if (!action_) return;
  auto action = action_;  // the action may replace ours
  action();
}

void TapControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setOpacity(drawnOpacity());
  paintContent(painter);
}

void TapControl::mousePressEvent(QMouseEvent* event) {
  if (!hasAction() || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  update();
}

void TapControl::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = false;
  update();
  if (rect().contains(event->position().toPoint())) tap();
}

void TapControl::keyPressEvent(QKeyEvent* event) {
  if (hasAction() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- PillButton

PillButton::PillButton(QString label, Look look, std::function<void()> action, QWidget* parent) : TapControl(parent) {
  set(std::move(label), look, std::move(action));
}

void PillButton::set(QString label, Look look, std::function<void()> action) {
  if (label != label_ || look.icon != look_.icon || look.leading != look_.leading || look.small != look_.small) updateGeometry();
  label_ = std::move(label);
  look_ = look;
  setAction(std::move(action));
  update();
}

QSize PillButton::sizeHint() const {
  const double labelSize = look_.small ? 15 : 17;
  const double iconSize = look_.small ? 15 : 19;
  const double pad = look_.small ? 12 : 16;
  QFontMetricsF metrics(kitFont(labelSize, look_.filled ? QFont::DemiBold : QFont::Normal));
  double width = 2 * pad + metrics.horizontalAdvance(label_);
  for (Icon graphic : {look_.leading, look_.icon})
    if (graphic != Icon::None) width += iconSize + (label_.isEmpty() ? 0 : 6);
  if (look_.leadingPaint && look_.leading == Icon::None) width += iconSize + (label_.isEmpty() ? 0 : 6);
  const double height = look_.small ? 30 : 40;
  return {int(std::ceil(std::max(width, height))), int(height)};
}

void PillButton::paintContent(QPainter& painter) {
  const QRectF box = QRectF(rect());
  const QColor ink = look_.filled ? QColor(Qt::white) : accent;
  QColor ground = look_.filled ? accent : tint;
  if (pressed()) ground = ground.darker(115);
  capsule(painter, box, ground);
  const double labelSize = look_.small ? 15 : 17;
  const double iconSize = look_.small ? 15 : 19;
  const QFont face = kitFont(labelSize, look_.filled ? QFont::DemiBold : QFont::Normal);
  const double textWidth = QFontMetricsF(face).horizontalAdvance(label_);
  double content = textWidth;
  const bool painted = look_.leadingPaint && look_.leading == Icon::None;
  for (Icon graphic : {look_.leading, look_.icon})
    if (graphic != Icon::None) content += iconSize + (label_.isEmpty() ? 0 : 6);
  if (painted) content += iconSize + (label_.isEmpty() ? 0 : 6);
  double x = (box.width() - content) / 2;
  if (painted) {
    look_.leadingPaint(painter, QRectF(x, (box.height() - iconSize) / 2, iconSize, iconSize));
    x += iconSize + (label_.isEmpty() ? 0 : 6);
  }
  for (Icon graphic : {look_.leading, look_.icon}) {
    if (graphic == Icon::None) continue;
    drawIcon(painter, graphic, QRectF(x, (box.height() - iconSize) / 2, iconSize, iconSize), ink);
    x += iconSize + (label_.isEmpty() ? 0 : 6);
  }
  painter.setFont(face);
  painter.setPen(ink);
  painter.drawText(QRectF(x, 0, textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// --- ToolbarButton

ToolbarButton::ToolbarButton(QString label, std::function<void()> action, bool flagged, QWidget* parent)
    : TapControl(parent) {
  set(std::move(label), std::move(action), flagged);
}

void ToolbarButton::set(QString label, std::function<void()> action, bool flagged) {
  if (label != label_) updateGeometry();
  label_ = std::move(label);
  flagged_ = flagged;
  setAction(std::move(action));
  update();
}

QSize ToolbarButton::sizeHint() const {
  QFontMetricsF metrics(kitFont(17));
  return {int(std::ceil(metrics.horizontalAdvance(label_) + 32)), 40};
}

void ToolbarButton::paintContent(QPainter& painter) {
  const QRectF box = QRectF(rect()).adjusted(2, 1, -2, -3);
  // A soft shadow a little below the capsule.
  for (int k = 3; k >= 1; --k) capsule(painter, box.translated(0, k * 0.7).adjusted(-k * 0.5, 0, k * 0.5, 0), QColor(0, 0, 0, 10));
  capsule(painter, box, pressed() ? QColor(0xE5, 0xE5, 0xEA) : card);
  painter.setFont(kitFont(17));
  painter.setPen(flagged_ ? problem : bodyText);
  painter.drawText(box, Qt::AlignCenter, label_);
}

// --- Segmented

Segmented::Segmented(Entries entries, QString selected, std::function<void(const QString&)> onChange, QWidget* parent)
    : QWidget(parent) {
  set(std::move(entries), std::move(selected), std::move(onChange));
}

void Segmented::set(Entries entries, QString selected, std::function<void(const QString&)> onChange) {
  if (entries != entries_) updateGeometry();
  entries_ = std::move(entries);
  selected_ = std::move(selected);
  onChange_ = std::move(onChange);
  update();
}

QSize Segmented::sizeHint() const {
  QFontMetricsF metrics(kitFont(14, QFont::DemiBold));
  double widest = 0;
  for (const auto& entry : entries_) widest = std::max(widest, metrics.horizontalAdvance(entry.second));
  return {int(std::ceil((widest + 24) * std::max<std::size_t>(1, entries_.size()))), 32};
}

void Segmented::choose(int index) {
  if (index < 0 || index >= int(entries_.size()) || !onChange_) return;
  // Copies: the action may set new entries while it still reads the value.
  auto onChange = onChange_;
  const QString value = entries_[std::size_t(index)].first;
  onChange(value);
}

void Segmented::mouseReleaseEvent(QMouseEvent* event) {
  if (entries_.empty() || event->button() != Qt::LeftButton) return;
  choose(int(event->position().x() * double(entries_.size()) / std::max(1, width())));
}

void Segmented::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  painter.drawRoundedRect(box, 8, 8);
  if (entries_.empty()) return;
  const double segment = box.width() / double(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const QRectF cell(segment * double(i), 0, segment, box.height());
    const bool chosen = entries_[i].first == selected_;
    if (chosen) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 18));
      painter.drawRoundedRect(cell.adjusted(2, 2.5, -2, -1.5), 7, 7);
      painter.setBrush(card);
      painter.drawRoundedRect(cell.adjusted(2, 2, -2, -2), 7, 7);
    } else if (i > 0 && entries_[i - 1].first != selected_) {
      painter.setPen(QPen(separator, 1));
      painter.drawLine(QPointF(cell.left(), 8), QPointF(cell.left(), box.height() - 8));
    }
    painter.setPen(bodyText);
    painter.setFont(kitFont(14, chosen ? QFont::DemiBold : QFont::Normal));
    painter.drawText(cell, Qt::AlignCenter, entries_[i].second);
  }
}

void passWheelOn(QWidget* control) { new WheelPasser(control); }

// --- GroupRow

namespace {
constexpr int rowInset = 16;
constexpr int rowMinimumHeight = 44;

// The break between words that makes the wider of two lines narrowest:
// where it falls (-1 for none) and that width.
std::pair<qsizetype, double> balancedBreak(const QString& text, const QFontMetricsF& metrics) {
  std::pair<qsizetype, double> best{-1, metrics.horizontalAdvance(text)};
  for (qsizetype at = text.indexOf(' '); at >= 0; at = text.indexOf(' ', at + 1)) {
    const double first = metrics.horizontalAdvance(text.left(at).trimmed());
    const double second = metrics.horizontalAdvance(text.mid(at + 1).trimmed());
    if (std::max(first, second) < best.second) best = {at, std::max(first, second)};
  }
  return best;
}

// The narrowest width at which `text` fits on two lines broken between words.
double twoLineWidth(const QString& text, const QFontMetricsF& metrics) {
  return std::ceil(balancedBreak(text, metrics).second) + 1;  // room for the layout's rounding
}

}  // namespace

QStringList wrappedLines(const QString& text, const QFont& face, double width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || maxLines < 1) return lines;
  const QFontMetricsF metrics(face);
  if (metrics.horizontalAdvance(text) <= width) return {text};
  // Two even lines read better than a full one over a stray word.
  if (maxLines == 2 && twoLineWidth(text, metrics) <= width) {
    const qsizetype at = balancedBreak(text, metrics).first;
    if (at >= 0) return {text.left(at).trimmed(), text.mid(at + 1).trimmed()};
  }
  QTextLayout layout(text, face);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(1.0, width));
    if (lines.size() + 1 == maxLines) {
      // The last line holds the rest, cut at its end.
      const QString rest = text.mid(line.textStart()).trimmed();
      lines.append(metrics.horizontalAdvance(rest) <= width ? rest : metrics.elidedText(rest, Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

GroupRow::GroupRow(QString label, QWidget* parent) : TapControl(parent), label_(std::move(label)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GroupRow::setLabel(QString label) {
  if (label == label_) return;
  label_ = std::move(label);
  if (qobject_cast<QLabel*>(trailing_)) {
    updateGeometry();
    placeTrailing();
  }
  update();
}

void GroupRow::setDetail(std::optional<QString> detail) {
  if (detail == detail_) return;
  if (detail.has_value() != detail_.has_value()) updateGeometry();
  detail_ = std::move(detail);
  if (qobject_cast<QLabel*>(trailing_)) placeTrailing();  // the detail's width counts as the label's
  update();
}

void GroupRow::setTrailing(QWidget* trailing) {
  if (trailing == trailing_) return;
  delete trailing_;
  trailing_ = trailing;
  if (trailing_) {
    trailing_->setParent(this);
    trailing_->show();
    // Text is laid out by the row: its height follows the row's width.
    const bool text = qobject_cast<QLabel*>(trailing_) != nullptr;
    if (text) trailing_->installEventFilter(this);
    QSizePolicy policy = sizePolicy();
    policy.setVerticalPolicy(text ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(text);
    setSizePolicy(policy);
  }
  updateGeometry();
  placeTrailing();
}

GroupRow::TextPlace GroupRow::placeText(int rowWidth) const {
  const auto* text = qobject_cast<QLabel*>(trailing_);
  if (!text) return {};
  const QFontMetricsF metrics(text->font());
  const double room = std::max(0.0, double(rowWidth - 2 * rowInset - 8));
  const double textWidth = std::ceil(metrics.horizontalAdvance(text->text()));
  double name = std::ceil(QFontMetricsF(kitFont(17)).horizontalAdvance(label_));
  if (detail_) name = std::max(name, std::ceil(QFontMetricsF(kitFont(13)).horizontalAdvance(*detail_)));
  if (name + textWidth <= room) return {textWidth, {text->text()}};
  // The text gives way first: it wraps onto a second line; the label keeps
  // what it needs while the text still fits on two, and at least half the
  // row when it doesn't.
  const double nameRoom = std::min(name, std::max(room / 2, room - twoLineWidth(text->text(), metrics)));
  const double width = std::max(0.0, room - nameRoom);
  return {width, wrappedLines(text->text(), text->font(), width, 2)};
}

int GroupRow::baseHeight() const { return detail_ ? 60 : rowMinimumHeight; }

int GroupRow::heightForWidth(int width) const {
  const auto* text = qobject_cast<QLabel*>(trailing_);
  if (!text) return sizeHint().height();
  const TextPlace place = placeText(width);
  const int lines = std::max<int>(1, int(place.lines.size()));
  return std::max(baseHeight(), int(std::ceil(lines * QFontMetricsF(text->font()).lineSpacing())) + 12);
}

bool GroupRow::hasHeightForWidth() const { return qobject_cast<QLabel*>(trailing_) != nullptr; }

QStringList GroupRow::trailingLines() const { return placeText(width()).lines; }

QSize GroupRow::sizeHint() const {
  int height = baseHeight();
  const bool text = qobject_cast<QLabel*>(trailing_) != nullptr;
  if (text) {
    height = heightForWidth(width());
  } else if (trailing_) {
    height = std::max(height, trailing_->sizeHint().height() + 12);
  }
  const int labelWidth = int(QFontMetricsF(kitFont(17)).horizontalAdvance(label_)) + 2 * rowInset;
  return {labelWidth + (trailing_ ? trailing_->sizeHint().width() + 8 : 0), height};
}

QSize GroupRow::minimumSizeHint() const { return {2 * rowInset, sizeHint().height()}; }

void GroupRow::resizeEvent(QResizeEvent*) { placeTrailing(); }

bool GroupRow::event(QEvent* event) {
  // A trailing label's new text asks its parent, the row, to lay it out.
  if (event->type() == QEvent::LayoutRequest && qobject_cast<QLabel*>(trailing_)) {
    updateGeometry();
    placeTrailing();
  }
  return TapControl::event(event);
}

bool GroupRow::eventFilter(QObject* watched, QEvent* event) {
  auto* text = qobject_cast<QLabel*>(trailing_);
  if (watched != text || event->type() != QEvent::Paint) return TapControl::eventFilter(watched, event);
  // Drawn here, so that what doesn't fit is cut at its end, never its start.
  QPainter painter(text);
  painter.setFont(text->font());
  painter.setPen(text->palette().color(text->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const double spacing = QFontMetricsF(text->font()).lineSpacing();
  const QStringList lines = trailingLines();
  double top = (text->height() - spacing * lines.size()) / 2;
  for (const QString& line : lines) {
    painter.drawText(QRectF(0, top, text->width(), spacing), Qt::AlignRight | Qt::AlignVCenter, line);
    top += spacing;
  }
  return true;
}

void GroupRow::placeTrailing() {
  if (!trailing_) return;
  if (qobject_cast<QLabel*>(trailing_)) {
    const TextPlace place = placeText(width());
    const int lines = std::max<int>(1, int(place.lines.size()));
    const int wantedHeight = int(std::ceil(lines * QFontMetricsF(trailing_->font()).lineSpacing()));
    const int textWidth = int(std::ceil(place.width));
    const int height = std::min(wantedHeight, this->height());
    trailing_->setGeometry(this->width() - rowInset - textWidth, (this->height() - height) / 2, textWidth, height);
    trailing_->update();
    return;
  }
  const QSize wanted = trailing_->sizeHint();
  const int width = std::min(wanted.width(), int(std::floor(0.7 * this->width())));
  const int height = std::min(wanted.height(), this->height());
  trailing_->setGeometry(this->width() - rowInset - width, (this->height() - height) / 2, width, height);
}

void GroupRow::paintContent(QPainter& painter) {
  if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
  const int right = trailing_ ? trailing_->geometry().left() - 8 : width() - rowInset;
  const QRectF labelBox(rowInset, 0, std::max(0, right - rowInset), height());
  const QFont labelFace = kitFont(17);
  painter.setFont(labelFace);
  painter.setPen(bodyText);
  QFontMetricsF labelMetrics(labelFace);
  const QString label = labelMetrics.elidedText(label_, Qt::ElideRight, labelBox.width());
  if (!detail_) {
    painter.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft, label);
    return;
  }
  const QFont detailFace = kitFont(13);
  QFontMetricsF detailMetrics(detailFace);
  const double total = labelMetrics.height() + 2 + detailMetrics.height();
  const double top = (height() - total) / 2;
  painter.drawText(QRectF(labelBox.left(), top, labelBox.width(), labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
  painter.setFont(detailFace);
  painter.setPen(secondaryText);
  painter.drawText(QRectF(labelBox.left(), top + labelMetrics.height() + 2, labelBox.width(), detailMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(*detail_, Qt::ElideRight, labelBox.width()));
}

// --- GroupCard

GroupCard::GroupCard(std::vector<QWidget*> rows, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(1);  // room for the hairline
  // Not fixed at its hint: a row whose text wraps makes the card taller.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setRows(std::move(rows));
}

void GroupCard::setRows(std::vector<QWidget*> rows) {
  // With no rows it is still a card: an empty white one.
  setMinimumHeight(rows.empty() ? 12 : 0);
  if (rows == rows_) return;
  for (QWidget* old : rows_)
    if (std::find(rows.begin(), rows.end(), old) == rows.end()) delete old;
  while (layout_->count() > 0) delete layout_->takeAt(0);
  rows_ = std::move(rows);
  for (QWidget* row : rows_) layout_->addWidget(row);
  update();
}

void GroupCard::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect dirty = event->rect();
  // A tall card is mostly a plain rectangle: only its two ends need the
  // rounded, antialiased shape, which costs by the size of the whole path.
  constexpr int radius = 12;
  painter.fillRect(dirty & rect().adjusted(0, radius, 0, -radius), card);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(card);
  const int band = std::min(radius, height() / 2 + 1);
  if (dirty.top() < band) {
    painter.save();
    painter.setClipRect(QRect(0, 0, width(), band));
    painter.drawRoundedRect(QRectF(0, 0, width(), std::min(height(), 2 * radius + 2)), radius, radius);
    painter.restore();
  }
  if (dirty.bottom() >= height() - band) {
    painter.save();
    painter.setClipRect(QRect(0, height() - band, width(), band));
    const double tall = std::min(height(), 2 * radius + 2);
    painter.drawRoundedRect(QRectF(0, height() - tall, width(), tall), radius, radius);
    painter.restore();
  }
  // The hairline as a thin filled band: the same pixels as a 0.5-wide line,
  // without the stroker, which cost most of a tall column's repaint.
  for (std::size_t i = 1; i < rows_.size(); ++i) {
    const double y = rows_[i]->geometry().top() - 0.5;
    if (y < dirty.top() - 1 || y > dirty.bottom() + 1) continue;
    painter.fillRect(QRectF(16, y - 0.25, width() - 16, 0.5), separator);
  }
}

// --- text lines

namespace {
QLabel* textLine(const QString& content, const QFont& face, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  label->setFont(face);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setWordWrap(true);
  return label;
}
}  // namespace

QLabel* sectionHeader(const QString& title, QWidget* parent) {
  QLabel* label = textLine(title, kitFont(20, QFont::DemiBold), secondaryText, parent);
  label->setObjectName("sectionHeader");
  return label;
}

QLabel* footnote(const QString& content, QWidget* parent) {
  QLabel* label = textLine(content, kitFont(13), secondaryText, parent);
  label->setObjectName("footnote");
  return label;
}

QLabel* cardTitle(const QString& content, QWidget* parent) {
  QLabel* label = textLine(content, kitFont(17, QFont::DemiBold), bodyText, parent);
  label->setObjectName("cardTitle");
  return label;
}

// --- StepperRow

class IconButton : public TapControl {
 public:
  IconButton(Icon icon, QWidget* parent) : TapControl(parent), icon_(icon) {}
  QSize sizeHint() const override { return {40, 32}; }

 protected:
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override {
    if (pressed()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 20));
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    drawIcon(painter, icon_, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), hasAction() ? accent : disabled);
  }

 private:
  Icon icon_;
};

namespace {
class StepperBox : public QWidget {
 public:
  StepperBox(IconButton*& minus, IconButton*& plus, QWidget* parent = nullptr) : QWidget(parent) {
    minus = new IconButton(Icon::Minus, this);
    plus = new IconButton(Icon::Plus, this);
    minus->setObjectName("minus");
    plus->setObjectName("plus");
    minus->setGeometry(0, 0, 40, 32);
    plus->setGeometry(41, 0, 40, 32);
  }
  QSize sizeHint() const override { return {81, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setPen(QPen(separator, 0.5));
    painter.drawLine(QPointF(40.5, (height() - 18) / 2.0), QPointF(40.5, (height() + 18) / 2.0));
  }
};
}  // namespace

StepperRow::StepperRow(QString label, int value, int minimum, int maximum, std::function<void(int)> onChange,
                       QWidget* parent)
    : GroupRow(std::move(label), parent) {
  setTrailing(new StepperBox(minus_, plus_));
  set(this->label(), value, minimum, maximum, std::move(onChange));
}

void StepperRow::set(QString label, int value, int minimum, int maximum, std::function<void(int)> onChange) {
  setLabel(std::move(label));
  if (onChange && minimum < value)
    minus_->setAction([onChange, value] { onChange(value - 1); });
  else
    minus_->setAction({});
  if (onChange && value < maximum)
    plus_->setAction([onChange, value] { onChange(value + 1); });
  else
    plus_->setAction({});
}

TapControl* StepperRow::minus() const { return minus_; }
TapControl* StepperRow::plus() const { return plus_; }

// --- Switch and SwitchRow

Switch::Switch(QWidget* parent) : TapControl(parent) { setObjectName("switch"); }

void Switch::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  update();
}

void Switch::paintContent(QPainter& painter) {
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  capsule(painter, track, on_ ? success : QColor(0xE9, 0xE9, 0xEA));
  const double knob = track.height() - 4;
  const double x = on_ ? track.right() - 2 - knob : track.left() + 2;
  painter.setBrush(QColor(0, 0, 0, 30));
  painter.drawEllipse(QRectF(x, track.top() + 2.8, knob, knob));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

SwitchRow::SwitchRow(QString label, bool value, std::function<void(bool)> onChange, QWidget* parent)
    : GroupRow(std::move(label), parent), switch_(new Switch) {
  setTrailing(switch_);
  set(this->label(), value, std::move(onChange));
}

void SwitchRow::set(QString label, bool value, std::function<void(bool)> onChange) {
  setLabel(std::move(label));
  switch_->setOn(value);
  if (!onChange) {
    switch_->setAction({});
    setAction({});
    return;
  }
  // A click on the switch flips it; a tap elsewhere on the row does the same.
  switch_->setAction([onChange, value] { onChange(!value); });
  setAction([onChange, value] { onChange(!value); });
}

// --- ActionRow

ActionRow::ActionRow(Icon icon, QString label, std::function<void()> action, bool destructive, QWidget* parent)
    : TapControl(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  set(icon, std::move(label), std::move(action), destructive);
}

void ActionRow::set(Icon icon, QString label, std::function<void()> action, bool destructive) {
  icon_ = icon;
  label_ = std::move(label);
  destructive_ = destructive;
  setAction(std::move(action));
  update();
}

QSize ActionRow::sizeHint() const {
  return {int(QFontMetricsF(kitFont(17)).horizontalAdvance(label_)) + 2 * rowInset + 30, rowMinimumHeight};
}

void ActionRow::paintContent(QPainter& painter) {
  if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
  const QColor ink = destructive_ ? problem : accent;
  drawIcon(painter, icon_, QRectF(rowInset, (height() - 20) / 2.0, 20, 20), ink);
  painter.setFont(kitFont(17));
  painter.setPen(ink);
  const double x = rowInset + (icon_ == Icon::None ? 0 : 30);
  painter.drawText(QRectF(x, 0, width() - x - rowInset, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// --- MenuRow

MenuRow::MenuRow(Icon icon, QString label, bool destructive, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(std::move(label)), destructive_(destructive) {}

QSize MenuRow::sizeHint() const { return {int(QFontMetricsF(kitFont(15)).horizontalAdvance(label_)) + 40, 30}; }

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = destructive_ ? problem : bodyText;
  drawIcon(painter, icon_, QRectF(4, (height() - 18) / 2.0, 18, 18), ink);
  painter.setFont(kitFont(15));
  painter.setPen(ink);
  painter.drawText(QRectF(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// --- Note

Note::Note(Icon icon, QString content, std::optional<QColor> colour, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  set(icon, std::move(content), colour);
}

void Note::set(Icon icon, QString content, std::optional<QColor> colour) {
  if (content != text_) updateGeometry();
  icon_ = icon;
  text_ = std::move(content);
  colour_ = colour;
  update();
}

QColor Note::iconColour() const { return colour_.value_or(accent); }
QColor Note::textColour() const { return colour_.value_or(bodyText); }

int Note::heightForWidth(int width) const {
  QFontMetrics metrics(kitFont(15));
  const QRect bound = metrics.boundingRect(QRect(0, 0, std::max(1, width - 26), 10000), Qt::TextWordWrap, text_);
  return std::max(22, bound.height() + 4);
}

QSize Note::sizeHint() const { return {300, heightForWidth(300)}; }

void Note::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  drawIcon(painter, icon_, QRectF(0, 2, 18, 18), iconColour());
  painter.setFont(kitFont(15));
  painter.setPen(textColour());
  painter.drawText(QRectF(26, 2, width() - 26, height() - 2), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

// --- LaserCard

LaserCard::LaserCard(std::optional<QColor> border, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)), border_(border) {
  column_->setContentsMargins(16, 16, 16, 16);
  column_->setSpacing(12);
}

void LaserCard::setBorder(std::optional<QColor> border) {
  if (border == border_) return;
  border_ = border;
  update();
}

void LaserCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(card);
  if (border_) {
    painter.setPen(QPen(*border_, 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
  } else {
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
}

// --- IconLabel

IconLabel::IconLabel(QString content, Icon icon, QColor colour, double size, QFont::Weight weight, QWidget* parent)
    : QWidget(parent) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  set(std::move(content), icon, colour, size, weight);
}

void IconLabel::set(QString content, Icon icon, QColor colour, double size, QFont::Weight weight) {
  if (content != text_ || size != size_ || weight != weight_) updateGeometry();
  text_ = std::move(content);
  icon_ = icon;
  colour_ = colour;
  size_ = size;
  weight_ = weight;
  update();
}

int IconLabel::heightForWidth(int width) const {
  const double lead = 1.15 * size_ + 0.45 * size_;
  QFontMetrics metrics(kitFont(size_, weight_));
  const QRect bound = metrics.boundingRect(QRect(0, 0, std::max(1, int(width - lead)), 10000), Qt::TextWordWrap, text_);
  return std::max(int(std::ceil(1.25 * size_)), bound.height());
}

QSize IconLabel::sizeHint() const {
  const double lead = 1.15 * size_ + 0.45 * size_;
  const int width = int(std::ceil(lead + QFontMetricsF(kitFont(size_, weight_)).horizontalAdvance(text_))) + 1;
  return {width, heightForWidth(width)};
}

void IconLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double icon = 1.15 * size_;
  drawIcon(painter, icon_, QRectF(0, 0.1 * size_, icon, icon), colour_);
  const double x = icon + 0.45 * size_;
  painter.setFont(kitFont(size_, weight_));
  painter.setPen(colour_);
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

// --- BigButton

BigButton::BigButton(QString label, Look look, std::function<void()> action, QWidget* parent) : TapControl(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set(std::move(label), look, std::move(action));
}

void BigButton::set(QString label, Look look, std::function<void()> action) {
  if (look.height != look_.height) updateGeometry();
  label_ = std::move(label);
  look_ = look;
  setAction(std::move(action));
  update();
}

QSize BigButton::sizeHint() const {
  return {int(QFontMetricsF(kitFont(look_.labelSize, look_.weight)).horizontalAdvance(label_) + 2 * look_.height),
          int(std::lround(look_.height))};
}

void BigButton::paintContent(QPainter& painter) {
  capsule(painter, QRectF(rect()), pressed() ? look_.colour.darker(115) : look_.colour);
  const QFont face = kitFont(look_.labelSize, look_.weight);
  const double textWidth = QFontMetricsF(face).horizontalAdvance(label_);
  const double icon = look_.icon == Icon::None ? 0 : 1.1 * look_.labelSize;
  const double gap = icon > 0 && !label_.isEmpty() ? 0.4 * look_.labelSize : 0;
  const double x = (width() - icon - gap - textWidth) / 2;
  drawIcon(painter, look_.icon, QRectF(x, (height() - icon) / 2, icon, icon), Qt::white);
  painter.setFont(face);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(x + icon + gap, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

// --- IconPad

IconPad::IconPad(Icon icon, std::function<void()> action, QString tooltip, double iconSize, QWidget* parent)
    : TapControl(parent) {
  setFixedSize(80, 70);
  set(icon, std::move(action), std::move(tooltip), iconSize);
}

void IconPad::set(Icon icon, std::function<void()> action, QString tooltip, double iconSize) {
  icon_ = icon;
  iconSize_ = iconSize;
  setToolTip(tooltip);
  setAction(std::move(action));
  update();
}

void IconPad::paintContent(QPainter& painter) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(pressed() ? tint.darker(160) : tint);
  painter.drawRoundedRect(QRectF(rect()), 35, 35);
  drawIcon(painter, icon_, QRectF((width() - iconSize_) / 2, (height() - iconSize_) / 2, iconSize_, iconSize_), iconColour());
}

// --- LinkText

LinkText::LinkText(QString content, std::function<void()> action, Icon icon, double size, QWidget* parent)
    : TapControl(parent) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  set(std::move(content), std::move(action), icon, size);
  actionChanged();
}

void LinkText::set(QString content, std::function<void()> action, Icon icon, double size) {
  if (content != text_ || size != size_ || icon != icon_) updateGeometry();
  text_ = std::move(content);
  icon_ = icon;
  size_ = size;
  setAction(std::move(action));
  update();
}

void LinkText::actionChanged() {
  if (hasAction())
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

QSize LinkText::sizeHint() const {
  const double icon = icon_ == Icon::None ? 0 : 1.15 * size_ + 0.35 * size_;
  return {int(std::ceil(icon + QFontMetricsF(kitFont(size_)).horizontalAdvance(text_))) + 1, int(std::ceil(1.4 * size_))};
}

void LinkText::paintContent(QPainter& painter) {
  painter.setOpacity(pressed() ? 0.6 : 1.0);
  double x = 0;
  if (icon_ != Icon::None) {
    const double icon = 1.15 * size_;
    drawIcon(painter, icon_, QRectF(0, (height() - icon) / 2, icon, icon), colour());
    x = icon + 0.35 * size_;
  }
  painter.setFont(kitFont(size_));
  painter.setPen(colour());
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

// --- Spinner

Spinner::Spinner(std::optional<QColor> colour, QWidget* parent) : QWidget(parent), colour_(colour), timer_(new QTimer(this)) {
  setFixedSize(20, 20);
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 8;
    update();
  });
}

void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor base = colour_.value_or(secondaryText);
  const QPointF centre(width() / 2.0, height() / 2.0);
  for (int k = 0; k < 8; ++k) {
    QColor spoke = base;
    spoke.setAlphaF(float(base.alphaF() * (0.25 + 0.75 * ((k + 8 - step_) % 8) / 7.0)));
    QPen pen(spoke, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double angle = -k * M_PI / 4;
    painter.drawLine(centre + QPointF(4.5 * std::cos(angle), 4.5 * std::sin(angle)),
                     centre + QPointF(9 * std::cos(angle), 9 * std::sin(angle)));
  }
}

LabelledSpinner::LabelledSpinner(QString label, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignCenter);
  column->addWidget(new Spinner, 0, Qt::AlignHCenter);
  label_ = new QLabel(label, this);
  label_->setFont(kitFont(15));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, secondaryText);
  label_->setPalette(palette);
  label_->setAlignment(Qt::AlignCenter);
  column->addWidget(label_);
}

void LabelledSpinner::setLabel(const QString& label) {
  if (label_->text() != label) label_->setText(label);
}

// --- ProgressBar

ProgressBar::ProgressBar(double fraction, QWidget* parent) : QWidget(parent) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFraction(fraction);
}

void ProgressBar::setFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

double ProgressBar::shownFraction() const {
  if (!(fraction_ == fraction_)) return 0;  // NaN draws empty
  return std::min(std::max(fraction_, 0.0), 1.0);
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xE5, 0xE5, 0xEA));
  painter.drawRoundedRect(QRectF(rect()), 2, 2);
  const double filled = shownFraction() * width();
  if (filled <= 0) return;
  painter.setBrush(accent);
  painter.drawRoundedRect(QRectF(0, 0, filled, height()), 2, 2);
}

}  // namespace widgets
