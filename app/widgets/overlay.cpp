#include "app/widgets/overlay.hpp"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

namespace widgets {

Overlay::Overlay(QWidget* window, std::function<QRect(const QSize&)> place, std::function<void()> onOutside)
    : QWidget(window), place_(std::move(place)), onOutside_(std::move(onOutside)) {
  setObjectName("overlay");
  setFocusPolicy(Qt::StrongFocus);
  setGeometry(window->rect());
  window->installEventFilter(this);
  raise();
  show();
  setFocus(Qt::PopupFocusReason);
}

void Overlay::setPanel(QWidget* panel) {
  panel_ = panel;
  panel->setParent(this);
  placePanel();
  panel->show();
}

void Overlay::placePanel() {
  if (panel_) panel_->setGeometry(place_(size()));
}

void Overlay::dismiss() {
  if (dismissed_) return;
  dismissed_ = true;
  hide();
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  emit closed();
  deleteLater();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    placePanel();
  }
  return QWidget::eventFilter(watched, event);
}

void Overlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 0x66));
}

void Overlay::mousePressEvent(QMouseEvent* event) {
  pressedOutside_ = !(panel_ && panel_->geometry().contains(event->position().toPoint()));
}

void Overlay::mouseReleaseEvent(QMouseEvent* event) {
  const bool outside = !(panel_ && panel_->geometry().contains(event->position().toPoint()));
  if (pressedOutside_ && outside && !dismissed_ && onOutside_) {
    auto onOutside = onOutside_;
    onOutside();
  }
  pressedOutside_ = false;
}

bool Overlay::focusNextPrevChild(bool next) {
  std::vector<QWidget*> chain{this};
  for (QWidget* child : findChildren<QWidget*>())
    if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(this) && child->isEnabled()) chain.push_back(child);
  const auto current = std::find(chain.begin(), chain.end(), QApplication::focusWidget());
  std::size_t index = current == chain.end() ? 0 : std::size_t(current - chain.begin());
  index = next ? (index + 1) % chain.size() : (index + chain.size() - 1) % chain.size();
  chain[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void Overlay::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && (onEscape_ || onOutside_)) {
    auto onEscape = onEscape_ ? onEscape_ : onOutside_;
    onEscape();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onDefault_) {
    auto onDefault = onDefault_;
    onDefault();
    return;
  }
  // Nothing else leaves the overlay for the window under it.
  event->accept();
}

}  // namespace widgets
