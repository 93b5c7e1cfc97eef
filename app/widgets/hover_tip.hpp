#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class QWidget;

namespace widgets {

// Shows a widget's tooltip once the pointer has rested on it for a set
// time, in place of the platform's own, shorter wait. Owned by the widget.
class HoverTip : public QObject {
  Q_OBJECT

 public:
  HoverTip(QWidget& widget, std::chrono::milliseconds delay);
  std::chrono::milliseconds delay() const { return std::chrono::milliseconds(timer_.interval()); }
  // The pointer is on the widget and the tip is yet to show.
  bool waiting() const { return timer_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& widget_;
  QTimer timer_;
  bool hovering_ = false;
};

}  // namespace widgets
