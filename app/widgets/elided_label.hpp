#pragma once

#include <QLabel>

namespace widgets {

// A one-line label that never asks for more room than its column gives:
// what doesn't fit is cut out of the middle, so both ends show (a file
// name's end tells files apart), and the whole text is its tooltip then.
class MiddleElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr);
  // The text as drawn at the label's width.
  QString shownText() const;
  bool elided() const { return shownText() != text(); }
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

}  // namespace widgets
