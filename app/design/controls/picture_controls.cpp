/*
 * Maps a slider's whole-number positions to a real range and back, pairs such a slider with its
 * label and value, and paints a fitted picture. User input runs from Qt's slider signals through
 * userChanged() to the handlers in the order started, moved, ended. Values set by the program take
 * the other way, through setReal(), and a flag the two methods share keeps them from being
 * reported as input. The picture view is separate: a null image is its waiting state, in which the
 * spinner shows and only the ground is painted.
 */
#include "app/design/controls/picture_controls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/widgets/kit.hpp"

namespace pictures {

namespace {

// The handle is taller than the groove: margins of -8px above and below let its 20px stand out of
// the 4px track, as 4 + 8 + 8 = 20.
const char* sliderLook =
    "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: #E9E9EA; }"
    "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: #FF5A1F; }"
    "QSlider::handle:horizontal { width: 20px; height: 20px; margin: -8px 0; border-radius: 10px;"
    " background: white; border: 1px solid rgba(0, 0, 0, 40); }";

}  // namespace

RealSlider::RealSlider(Range range, double value, Handlers handlers, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), range_(range), handlers_(std::move(handlers)) {
  // At least one step, since realAt() divides by this count.
  range_.steps = std::max(1, range_.steps);
  setRange(0, range_.steps);
  setPageStep(std::max(1, range_.steps / 10));
  setFixedHeight(28);
  setStyleSheet(sliderLook);
  widgets::passWheelOn(this);
  setReal(value);
  connect(this, &QSlider::sliderPressed, this, [this] {
    if (handlers_.started) handlers_.started();
  });
  connect(this, &QSlider::valueChanged, this, &RealSlider::userChanged);
  connect(this, &QSlider::sliderReleased, this, [this] {
    if (handlers_.ended) handlers_.ended();
  });
}

// The range 10 to 20 in 100 steps puts 12.5 at a fraction of 0.25, so at position 25. An empty or
// reversed range and a value that is not finite go to position 0.
void RealSlider::setReal(double value) {
  if (isSliderDown()) return;
  const double span = range_.maximum - range_.minimum;
  double fraction = span > 0 && std::isfinite(value) ? (value - range_.minimum) / span : 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // setValue() emits valueChanged before it returns, so the flag must be up around the call for
  // userChanged() to ignore it.
  setting_ = true;
  setValue(int(std::lround(fraction * range_.steps)));
  setting_ = false;
}

double RealSlider::realAt(int position) const {
  return range_.minimum + (range_.maximum - range_.minimum) * position / range_.steps;
}

double RealSlider::real() const { return realAt(value()); }

void RealSlider::userChanged(int position) {
  if (setting_) return;
  const double value = realAt(position);
  // During a drag the press and the release report the start and the end through their own
  // signals, so only the movement is passed on here.
  if (isSliderDown()) {
    if (handlers_.moved) handlers_.moved(value);
    return;
  }
  // A key, the wheel or a click on the groove: a whole change in one step.
  if (handlers_.started) handlers_.started();
  if (handlers_.moved) handlers_.moved(value);
  if (handlers_.ended) handlers_.ended();
}

SliderRow::SliderRow(QString label, RealSlider* slider, QWidget* parent)
    : QWidget(parent), label_(new QLabel(std::move(label))), value_(new QLabel), slider_(slider) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 10, 16, 6);
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 0, 0, 0);
  label_->setObjectName("sliderLabel");
  label_->setFont(widgets::kitFont(17));
  value_->setObjectName("sliderValue");
  value_->setFont(widgets::kitFont(17));
  QPalette palette = value_->palette();
  palette.setColor(QPalette::WindowText, widgets::secondaryText);
  value_->setPalette(palette);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(label_, 1);
  line->addWidget(value_);
  column->addLayout(line);
  slider_->setParent(this);
  column->addWidget(slider_);
}

void SliderRow::setLabel(const QString& label) { label_->setText(label); }

void SliderRow::setValueText(const QString& text) {
  value_->setText(text);
  // A hidden label takes no room in the line, so the name gets the full width.
  value_->setVisible(!text.isEmpty());
}

PictureView::PictureView(Look look, QWidget* parent)
    : QWidget(parent), look_(look), spinner_(new widgets::Spinner({}, this)) {
  setObjectName("pictureView");
  spinner_->setObjectName("pictureSpinner");
  setFixedHeight(look_.height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  placeSpinner();
}

void PictureView::setPicture(QImage picture) {
  picture_ = std::move(picture);
  spinner_->setVisible(picture_.isNull());
  update();
}

QRectF PictureView::pictureBox() const {
  if (picture_.isNull()) return {};
  // Small pictures are enlarged too: 200 x 100 in a view of 400 x 300 becomes 400 x 200, placed at
  // (0, 50).
  const QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (look_.radius > 0) {
    widgets::fillRounded(painter, QRectF(rect()), look_.ground, look_.radius);
  } else {
    painter.fillRect(rect(), look_.ground);
  }
  if (picture_.isNull()) return;
  // The picture may reach the corners, so it is clipped to the same rounding as the ground.
  if (look_.radius > 0) {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), look_.radius, look_.radius);
    painter.setClipPath(rounded);
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, look_.smooth);
  painter.drawImage(pictureBox(), picture_);
}

void PictureView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeSpinner();
}

// No layout holds the spinner, so it must be centred again after every resize.
void PictureView::placeSpinner() {
  const QSize wanted = spinner_->sizeHint();
  spinner_->setGeometry((width() - wanted.width()) / 2, (height() - wanted.height()) / 2, wanted.width(),
                        wanted.height());
}

}  // namespace pictures
