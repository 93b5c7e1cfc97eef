#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace widgets {

// A layer over the whole window that holds one panel above a dimmed ground:
// while it is open the rest of the window takes no input, not the keyboard
// focus either, and a click on
// the ground (or Escape) calls `onOutside`; `onEscape`, when set, takes
// Escape instead. It follows the window's size. When it closes, keyboard
// focus goes back where it was when it opened, so the window's shortcuts
// work at once.
class Overlay : public QWidget {
  Q_OBJECT

 public:
  // `place` gives the panel's rectangle for the overlay's size.
  Overlay(QWidget* window, std::function<QRect(const QSize&)> place, std::function<void()> onOutside);
  ~Overlay() override;
  void setPanel(QWidget* panel);
  QWidget* panel() const { return panel_; }
  void setOnOutside(std::function<void()> onOutside) { onOutside_ = std::move(onOutside); }
  void setOnEscape(std::function<void()> onEscape) { onEscape_ = std::move(onEscape); }
  void setOnDefault(std::function<void()> onDefault) { onDefault_ = std::move(onDefault); }
  // Removes the overlay (on the next turn) and emits closed() once.
  void dismiss();
  bool dismissed() const { return dismissed_; }
  // Places the panel again, for a panel whose size changed.
  void placePanel();
  // Where focus goes when it closes should the widget that held it when it
  // opened (and each of that widget's parents) be gone, hidden or disabled:
  // the nearest of `widget` and its parents that takes focus.
  void setFocusFallback(QWidget* widget);

 signals:
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab moves among the overlay's own controls, never to the window under it.
  bool focusNextPrevChild(bool next) override;

 private:
  std::function<QRect(const QSize&)> place_;
  std::function<void()> onOutside_;
  std::function<void()> onEscape_;
  std::function<void()> onDefault_;
  void returnFocus();
  // Takes the keyboard back from a widget under the overlay.
  void holdFocus(QWidget* now);

  QPointer<QWidget> panel_;
  // The widgets focus may go back to on closing, the likeliest first.
  std::vector<QPointer<QWidget>> focusReturns_;
  QMetaObject::Connection focusWatch_;
  bool pressedOutside_ = false;
  bool dismissed_ = false;
};

}  // namespace widgets
