/*
 * Holds the shared base of the kit: fonts, simple painted shapes, the wheel redirection, the
 * tappable control and the text labels. In TapControl, having an action is the one state that
 * decides opacity, focus policy and whether input is taken. Mouse and keyboard both end in tap(),
 * while paintEvent lets the subclass draw its content and then lays the focus ring on top.
 */
#include "app/widgets/kit.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace widgets {

QFont kitFont(double points, QFont::Weight weight) {
  QFont face = QApplication::font();
  // Qt takes only whole pixel sizes above zero, so 12.5 becomes 13 and 0.3 is raised to 1.
  face.setPixelSize(std::max(1, int(std::lround(points))));
  face.setWeight(weight);
  return face;
}

namespace {

class WheelPasser : public QObject {
 public:
  // The control is the parent, so the filter is deleted with it and passWheelOn needs to keep no
  // pointer.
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
      // The viewport gets its own copy with the position mapped into its coordinates; the global
      // position and the deltas stay as they were.
      QWheelEvent passed(port->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                         wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                         wheel->source());
      QCoreApplication::sendEvent(port, &passed);
      break;
    }
    // Swallowed even when no scrolling area was found, so the control's value can't turn in that
    // case either.
    return true;
  }
};

}  // namespace

void passWheelOn(QWidget* control) { new WheelPasser(control); }

void fillRounded(QPainter& painter, const QRectF& box, const QColor& colour, double radius) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(box, radius, radius);
}

// Leaves the render hints alone, unlike fillRounded: the caller turns antialiasing on for smooth
// ends.
void capsule(QPainter& painter, const QRectF& box, const QColor& fill) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const double radius = box.height() / 2;
  painter.drawRoundedRect(box, radius, radius);
}

void drawUpDownChevron(QPainter& painter, double x, double y) {
  painter.drawPolyline(QPolygonF({QPointF(x - 4, y - 2), QPointF(x, y - 6), QPointF(x + 4, y - 2)}));
  painter.drawPolyline(QPolygonF({QPointF(x - 4, y + 2), QPointF(x, y + 6), QPointF(x + 4, y + 2)}));
}

// --- TapControl

TapControl::TapControl(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void TapControl::setAction(std::function<void()> action) {
  const bool had = hasAction();
  action_ = std::move(action);
  // Swapping one action for another stops here, so a refresh in the middle of a press keeps the
  // press and the focus. Only gaining or losing the action goes further.
  if (had == hasAction()) return;
  setFocusPolicy(hasAction() ? Qt::TabFocus : Qt::NoFocus);
  if (!hasAction()) {
    // The policy governs only how focus is gained, so focus already held has to be dropped by
    // hand.
    if (hasFocus()) clearFocus();
    pressed_ = false;
  }
  actionChanged();
  update();
}

void TapControl::tap() {
  if (!action_) return;
  // Without the copy, a setAction() call made by the action would destroy the function while it is
  // still running.
  auto action = action_;  // the action may replace ours
  action();
}

void TapControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setOpacity(drawnOpacity());
  paintContent(painter);
  // Tab reaches a control only with an action, so Space and Return act on
  // the one ringed.
  // A thin white line inside the ring keeps it seen on a control filled
  // with the accent.
  if (hasFocus()) {
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    const QPainterPath ring = focusRing();
    painter.setPen(QPen(Qt::white, 3 * focusRingWidth));
    // The clip keeps the white stroke off the outside of the ring. White reaches 3 pixels inward
    // from the path and the accent then covers the first of them, which leaves 2 pixels of white
    // showing.
    painter.setClipPath(ring);
    painter.drawPath(ring);
    painter.setClipping(false);
    painter.setPen(QPen(accent, focusRingWidth));
    painter.drawPath(ring);
  }
}

QPainterPath TapControl::focusRing() const { return focusRingOf(rect(), 8); }

QPainterPath focusRingOf(const QRect& box, double radius) {
  const double half = focusRingWidth / 2;
  const QRectF inside = QRectF(box).adjusted(half, half, -half, -half);
  // The path is inset by half the ring's width so the stroke stays within the box, and the radius
  // must shrink with it: a 100 × 40 pill asks for 20, the inner box is 98 × 38, and the radius
  // becomes 19.
  radius = std::min(radius, std::min(inside.width(), inside.height()) / 2);
  QPainterPath ring;
  ring.addRoundedRect(inside, radius, radius);
  return ring;
}

void TapControl::mousePressEvent(QMouseEvent* event) {
  if (!hasAction() || event->button() != Qt::LeftButton) {
    // An ignored press goes on to the parent widget, so a control without an action doesn't block
    // what lies under it.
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
  // Cleared before the action runs, so the control isn't left pressed while the action opens a
  // dialog. A release outside the control also ends the press, but runs nothing.
  pressed_ = false;
  update();
  if (rect().contains(event->position().toPoint())) tap();
}

void TapControl::keyPressEvent(QKeyEvent* event) {
  if (hasAction() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    tap();
    return;
  }
  // The base class ignores keys it has no use for, which lets them reach the parent.
  QWidget::keyPressEvent(event);
}

// --- text lines

namespace {
// The colour goes into the label's own copy of the palette, so other widgets keep theirs. With
// word wrap on, the label's height depends on the width it is given.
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

}  // namespace widgets
