#pragma once

// The controls the picture section and sheets share: a slider of a real
// value whose drag is reported as its start, every movement and its end, and
// a picture panel that spins until it has a picture.
#include <QColor>
#include <QImage>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace pictures {

class RealSlider : public QSlider {
  Q_OBJECT

 public:
  struct Range {
    double minimum = 0;
    double maximum = 1;
    int steps = 1000;  // divisions between the ends
  };
  struct Handlers {
    std::function<void()> started;
    std::function<void(double)> moved;
    std::function<void()> ended;
  };
  RealSlider(Range range, double value, Handlers handlers, QWidget* parent = nullptr);

  // Shows `value` clamped into the range, reporting nothing. Ignored while
  // the user holds the slider, so a refresh never yanks it from under a drag.
  void setReal(double value);
  double real() const;
  double realAt(int position) const;

 private:
  void userChanged(int position);

  Range range_;
  Handlers handlers_;
  bool setting_ = false;
};

// A label at the left, the value at the right in the secondary text colour,
// and a slider under them.
class SliderRow : public QWidget {
  Q_OBJECT

 public:
  SliderRow(QString label, RealSlider* slider, QWidget* parent = nullptr);
  void setLabel(const QString& label);
  void setValueText(const QString& text);
  QLabel* label() const { return label_; }
  QLabel* valueText() const { return value_; }
  RealSlider* slider() const { return slider_; }

 private:
  QLabel* label_;
  QLabel* value_;
  RealSlider* slider_;
};

// A fixed-height ground showing its picture fitted and centred, or a
// spinner while it has none. A new picture replaces the old one at once.
class PictureView : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    QColor ground = Qt::white;
    int height = 300;
    double radius = 0;
    bool smooth = true;  // off: every pixel a sharp block
  };
  explicit PictureView(Look look, QWidget* parent = nullptr);
  void setPicture(QImage picture);
  const QImage& picture() const { return picture_; }
  bool hasPicture() const { return !picture_.isNull(); }
  // Where the picture is drawn, in the view's coordinates.
  QRectF pictureBox() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeSpinner();

  Look look_;
  QImage picture_;
  QWidget* spinner_;
};

}  // namespace pictures
