#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <vector>

class QPainter;

// Small drawn pictures used instead of font icons: the top bar's tool
// symbols, the dashed framing symbols and the dot-card grid marks. None
// takes input.

enum class SymbolKind { cursorArrow, pencilTip, checklist, checklistChecked };

namespace icons {

inline const QColor accent = QColor::fromRgba(0xFFFF5A1F);
inline const QColor gridMarkInk = QColor::fromRgba(0xFF32ADE6);

// The figures on a 24-unit grid, scaled to `width`, in black.
void paintSymbol(QPainter& painter, SymbolKind kind, double width);
// The Design tab's framing symbol: a dashed oval (outline) or box.
void paintDashed(QPainter& painter, bool outline, QSizeF size);
// The framing buttons' symbol: a ring of arcs (outline) or a dashed box.
void paintDashedShape(QPainter& painter, bool outline, const QColor& colour, QSizeF size);
// The size a DashedShapeIcon draws at: 19 × 19, the box kind 23.75 wide.
QSizeF dashedShapeSize(bool outline);
// A cross at each bed point (mm, y up) over a picture of `picture` pixels
// that shows a bed of `bed` millimetres.
void paintGridMarks(QPainter& painter, const std::vector<QPointF>& points, QSizeF bed, QSizeF picture);

}  // namespace icons

class SymbolIcon : public QWidget {
  Q_OBJECT

 public:
  explicit SymbolIcon(SymbolKind kind, QWidget* parent = nullptr);
  SymbolKind kind() const { return kind_; }
  void setKind(SymbolKind kind);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolKind kind_;
};

class DashedIcon : public QWidget {
  Q_OBJECT

 public:
  explicit DashedIcon(bool outline, QWidget* parent = nullptr);
  void setOutline(bool outline);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool outline_;
};

class DashedShapeIcon : public QWidget {
  Q_OBJECT

 public:
  DashedShapeIcon(bool outline, const QColor& colour, QWidget* parent = nullptr);
  void setOutline(bool outline);
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool outline_;
  QColor colour_;
};

// Laid over the flattened picture of the dot card: where its dots belong.
// It takes the size of the widget it lies on.
class GridMarks : public QWidget {
  Q_OBJECT

 public:
  GridMarks(std::vector<QPointF> points, QSizeF bed, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QPointF> points_;
  QSizeF bed_;
};
