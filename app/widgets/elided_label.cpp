#include "app/widgets/elided_label.hpp"

#include <QEvent>
#include <QPainter>

namespace widgets {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString MiddleElidedLabel::shownText() const {
  const QRect box = contentsRect();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, box.width());
}

QSize MiddleElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(QString(3, QChar(0x2026))) + margins.left() + margins.right(),
          fontMetrics().height() + margins.top() + margins.bottom()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
  const QString shown = shownText();
  // The whole text on hover only while part of it is hidden.
  const QString tip = shown == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

bool MiddleElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const QString tip = elided() ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
  }
  return QLabel::event(event);
}

}  // namespace widgets
