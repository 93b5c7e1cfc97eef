#pragma once

// The product's wordmark, drawn from vector data at any size.
#include <QPainterPath>
#include <QString>
#include <QWidget>

namespace wordmark {

// Reads SVG path data of absolute commands only (M L H V Q C Z); relative
// commands are skipped with their numbers. Data that ends inside a command
// ends the path there.
QPainterPath parseSvgPath(const QString& data);

// The tokens the reader splits data into, in order.
QStringList tokens(const QString& data);

inline constexpr double canvasWidth = 4173;
inline constexpr double canvasHeight = 1716;

// Draws the wordmark into the canvas rectangle (0, 0, 4173, 1716).
void paintCanvas(QPainter& painter);

}  // namespace wordmark

namespace widgets {

class Wordmark : public QWidget {
  Q_OBJECT

 public:
  explicit Wordmark(double height = 44, QWidget* parent = nullptr);
  // The width the canvas's proportions give a height.
  static int widthFor(double height);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace widgets
