/*
 * Shows that work is going on or how far it has come. A spinner steps through eight positions on
 * its own timer and draws its spokes from that step, and a second widget sets a line of text below
 * such a spinner. The progress bar stores its fraction as given and limits it only when it paints.
 */
#include "app/widgets/kit.hpp"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/widgets/elided_label.hpp"

namespace widgets {

// --- Spinner

Spinner::Spinner(std::optional<QColor> colour, QWidget* parent) : QWidget(parent), colour_(colour), timer_(new QTimer(this)) {
  setFixedSize(20, 20);
  // Eight steps of 80 ms make one turn in 640 ms.
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 8;
    update();
  });
}

// The timer runs only between show and hide events, so a hidden spinner causes no wakeups.
void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor base = colour_.value_or(secondaryText);
  const QPointF centre(width() / 2.0, height() / 2.0);
  for (int k = 0; k < 8; ++k) {
    QColor spoke = base;
    // Fades from a quarter to full strength round the ring: at step 0, spoke 0 gets 0.25 and spoke
    // 7 gets 1.0. The factor multiplies the colour's own alpha, so a translucent colour stays
    // translucent.
    spoke.setAlphaF(float(base.alphaF() * (0.25 + 0.75 * ((k + 8 - step_) % 8) / 7.0)));
    QPen pen(spoke, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double angle = -k * M_PI / 4;
    painter.drawLine(centre + QPointF(4.5 * std::cos(angle), 4.5 * std::sin(angle)),
                     centre + QPointF(9 * std::cos(angle), 9 * std::sin(angle)));
  }
}

LabelledSpinner::LabelledSpinner(QString label, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  // Centred row by row, so a long label has the whole width to give way in.
  column->addStretch(1);
  // The layout gives the spinner this widget as its parent, which then owns it.
  column->addWidget(new Spinner, 0, Qt::AlignHCenter);
  label_ = new NamedLine(this);
  label_->setLine(label, {});
  label_->setFont(kitFont(15));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, secondaryText);
  label_->setPalette(palette);
  label_->setAlignment(Qt::AlignHCenter);
  column->addWidget(label_);
  column->addStretch(1);
}

void LabelledSpinner::setLabel(const QString& label, const QString& name) { label_->setLine(label, name); }

// --- ProgressBar

ProgressBar::ProgressBar(double fraction, QWidget* parent) : QWidget(parent) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFraction(fraction);
}

void ProgressBar::setFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

double ProgressBar::shownFraction() const {
  if (!(fraction_ == fraction_)) return 0;  // NaN draws empty
  // Limits what is drawn, so 1.3 fills the bar and -0.2 leaves it empty.
  return std::min(std::max(fraction_, 0.0), 1.0);
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xE5, 0xE5, 0xEA));
  painter.drawRoundedRect(QRectF(rect()), 2, 2);
  const double filled = shownFraction() * width();
  if (filled <= 0) return;
  painter.setBrush(accent);
  painter.drawRoundedRect(QRectF(0, 0, filled, height()), 2, 2);
}

}  // namespace widgets
