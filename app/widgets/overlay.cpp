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
  if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() == window->window()) {
    setFocusFallback(focused);
  }
  raise();
  show();
  setFocus(Qt::PopupFocusReason);
  // Modal: while it is open nothing under it takes the keyboard, so a
  // widget that asks for focus meanwhile cannot take the keys behind it.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { holdFocus(now); });
}

// The focus moves while the widget part of it is taken down.
Overlay::~Overlay() { disconnect(focusWatch_); }

void Overlay::holdFocus(QWidget* now) {
  if (dismissed_ || !isVisible() || !now || now == this || isAncestorOf(now) || now->window() != window()) return;
  // An overlay opened on top of this one holds it in turn.
  for (QWidget* step = now; step; step = step->parentWidget()) {
    if (qobject_cast<Overlay*>(step)) return;
  }
  setFocus(Qt::PopupFocusReason);
}

void Overlay::setFocusFallback(QWidget* widget) {
  for (QWidget* step = widget; step; step = step->parentWidget()) {
    focusReturns_.emplace_back(step);
    if (step->isWindow()) break;
  }
}

void Overlay::returnFocus() {
  // Focus that went elsewhere meanwhile, into a sheet or alert opened on
  // top, stays there.
  if (QWidget* now = QApplication::focusWidget(); now && now != this && !isAncestorOf(now)) return;
  for (const QPointer<QWidget>& candidate : focusReturns_) {
    QWidget* widget = candidate.data();
    if (!widget || widget == this || isAncestorOf(widget)) continue;
    if (!widget->isVisible() || !widget->isEnabled() || widget->focusPolicy() == Qt::NoFocus) continue;
    widget->setFocus(Qt::PopupFocusReason);
    return;
  }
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
  // Hidden with the focus inside, the overlay left it nowhere.
  returnFocus();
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
