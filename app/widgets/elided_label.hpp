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

// A line that holds a name, "part.nc finished in 2m 3s": the name gives way
// first, cut in the middle (its whole self the tooltip then), while the
// rest stays whole, wrapping under the name when the two can't share a
// line. Like MiddleElidedLabel it never asks for more width than its column
// gives; text() is the whole line.
class NamedLine : public QLabel {
  Q_OBJECT

 public:
  explicit NamedLine(QWidget* parent = nullptr);
  // `name` is the first place it stands in `text`; a name the text doesn't
  // hold gives no way.
  void setLine(const QString& text, const QString& name);
  const QString& name() const { return name_; }
  // The line as drawn at `width`, its lines joined by "\n".
  QString shownText(int width) const;
  QString shownText() const { return shownText(contentsRect().width()); }
  bool nameElided() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The first line, drawn alone, then what wraps under it.
  struct Shape {
    QString first;
    QString below;
    bool elided = false;
  };
  Shape shape(int width) const;
  QString name_;
  qsizetype nameAt_ = 0;
};

}  // namespace widgets
