/*
 * Builds two settings rows on GroupRow, one with a minus/plus stepper and one with an on/off
 * switch, each handing its control over through setTrailing. A tap changes nothing here: set()
 * captures the given value in the actions, and these only report the proposed next value through
 * onChange. The owner has to call set() again with the accepted value, or further taps keep
 * reporting the same one. Without onChange the controls get empty actions.
 */
#include "app/widgets/kit.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace widgets {

// --- StepperRow

class IconButton : public TapControl {
 public:
  IconButton(Icon icon, QWidget* parent) : TapControl(parent), icon_(icon) {}
  QSize sizeHint() const override { return {40, 32}; }

 protected:
  // A missing action already shows in the icon's colour, so the button itself stays at full
  // opacity.
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override {
    if (pressed()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 20));
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    drawIcon(painter, icon_, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), hasAction() ? accent : disabled);
  }

 private:
  Icon icon_;
};

namespace {
class StepperBox : public QWidget {
 public:
  // Hands both buttons back through the references so that the row can set their actions; the box
  // owns them as their parent.
  StepperBox(IconButton*& minus, IconButton*& plus, QWidget* parent = nullptr) : QWidget(parent) {
    minus = new IconButton(Icon::Minus, this);
    plus = new IconButton(Icon::Plus, this);
    minus->setObjectName("minus");
    plus->setObjectName("plus");
    minus->setGeometry(0, 0, 40, 32);
    // Starts at 41 to leave column 40 for the divider: 40 + 1 + 40 makes the hinted width of 81.
    plus->setGeometry(41, 0, 40, 32);
  }
  QSize sizeHint() const override { return {81, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setPen(QPen(separator, 0.5));
    painter.drawLine(QPointF(40.5, (height() - 18) / 2.0), QPointF(40.5, (height() + 18) / 2.0));
  }
};
}  // namespace

StepperRow::StepperRow(QString label, int value, int minimum, int maximum, std::function<void(int)> onChange,
                       QWidget* parent)
    : GroupRow(std::move(label), parent) {
  // Building the box fills minus_ and plus_, which set() dereferences, so this has to come first.
  setTrailing(new StepperBox(minus_, plus_));
  set(this->label(), value, minimum, maximum, std::move(onChange));
}

void StepperRow::set(QString label, int value, int minimum, int maximum, std::function<void(int)> onChange) {
  setLabel(std::move(label));
  // With a range of 0 to 5 and value 5, minus reports 4 and plus gets an empty action.
  if (onChange && minimum < value)
    minus_->setAction([onChange, value] { onChange(value - 1); });
  else
    minus_->setAction({});
  if (onChange && value < maximum)
    plus_->setAction([onChange, value] { onChange(value + 1); });
  else
    plus_->setAction({});
}

TapControl* StepperRow::minus() const { return minus_; }
TapControl* StepperRow::plus() const { return plus_; }

// --- Switch and SwitchRow

Switch::Switch(QWidget* parent) : TapControl(parent) { setObjectName("switch"); }

// Only repaints and runs no action, so setting the state from outside never calls onChange.
void Switch::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  update();
}

void Switch::paintContent(QPainter& painter) {
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  capsule(painter, track, on_ ? success : QColor(0xE9, 0xE9, 0xEA));
  const double knob = track.height() - 4;
  const double x = on_ ? track.right() - 2 - knob : track.left() + 2;
  // The shadow goes first and 0.8 lower, so only its lower edge shows under the white knob.
  painter.setBrush(QColor(0, 0, 0, 30));
  painter.drawEllipse(QRectF(x, track.top() + 2.8, knob, knob));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

SwitchRow::SwitchRow(QString label, bool value, std::function<void(bool)> onChange, QWidget* parent)
    : GroupRow(std::move(label), parent), switch_(new Switch) {
  setTrailing(switch_);
  set(this->label(), value, std::move(onChange));
}

void SwitchRow::set(QString label, bool value, std::function<void(bool)> onChange) {
  setLabel(std::move(label));
  switch_->setOn(value);
  if (!onChange) {
    switch_->setAction({});
    setAction({});
    return;
  }
  // A click on the switch flips it; a tap elsewhere on the row does the same.
  switch_->setAction([onChange, value] { onChange(!value); });
  setAction([onChange, value] { onChange(!value); });
}

}  // namespace widgets
