#include "app/widgets/hover_tip.hpp"

#include <QCursor>
#include <QEvent>
#include <QToolTip>
#include <QWidget>

namespace widgets {

HoverTip::HoverTip(QWidget& widget, std::chrono::milliseconds delay) : QObject(&widget), widget_(widget) {
  timer_.setSingleShot(true);
  // A coarse timer may fire a little early; the wait is a promise.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(delay);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (hovering_ && widget_.isVisible() && !widget_.toolTip().isEmpty())
      QToolTip::showText(QCursor::pos(), widget_.toolTip(), &widget_);
  });
  widget.installEventFilter(this);
}

bool HoverTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &widget_) return false;
  switch (event->type()) {
    case QEvent::ToolTip: return true;  // the platform's wait is not ours
    case QEvent::Enter:
      hovering_ = true;
      timer_.start();
      break;
    case QEvent::Leave:
    case QEvent::Hide:
      hovering_ = false;
      timer_.stop();
      QToolTip::hideText();
      break;
    default: break;
  }
  return false;
}

}  // namespace widgets
