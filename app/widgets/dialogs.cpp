#include "app/widgets/dialogs.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/theme.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"

namespace widgets {

namespace {

class AlertPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillRounded(painter, QRectF(rect()), QColor(0xF2, 0xF2, 0xF7), 14);
    painter.setPen(QPen(separator, 0.5));
    for (QWidget* child : findChildren<QWidget*>("alertButton", Qt::FindDirectChildrenOnly)) {
      const QRect box = child->geometry();
      painter.drawLine(QPointF(box.left(), box.top() - 0.5), QPointF(box.right() + 1, box.top() - 0.5));
      if (box.left() > 0) painter.drawLine(QPointF(box.left() - 0.5, box.top()), QPointF(box.left() - 0.5, box.bottom() + 1));
    }
  }
};

class AlertButton : public TapControl {
 public:
  AlertButton(QString label, bool emphasised, bool destructive, std::function<void()> action, QWidget* parent)
      : TapControl(parent), label_(std::move(label)), emphasised_(emphasised), destructive_(destructive) {
    setAction(std::move(action));
  }

 protected:
  void paintContent(QPainter& painter) override {
    if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
    painter.setFont(kitFont(17, emphasised_ ? QFont::DemiBold : QFont::Normal));
    painter.setPen(destructive_ ? problem : accent);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
  bool emphasised_;
  bool destructive_;
};

constexpr int alertWidth = 300;
constexpr int alertButtonHeight = 44;

// An alert with a title, a message and one or two buttons; `answer` gets
// the index of the button chosen, or -1 for a click outside.
Overlay* openAlert(QWidget* context, const QString& title, const QString& message,
                   const std::vector<std::pair<QString, QString>>& buttons, int defaultButton,
                   std::function<void(int)> answer, int destructiveButton = -1) {
  QWidget* window = context->window();
  auto* panel = new AlertPanel;
  panel->setObjectName("alert");
  auto* labels = new QVBoxLayout;
  labels->setContentsMargins(16, 20, 16, 18);
  labels->setSpacing(4);
  auto addText = [&](const QString& content, const QFont& face, const char* name) {
    auto* label = new QLabel(content, panel);
    label->setObjectName(name);
    label->setFont(face);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    labels->addWidget(label);
  };
  if (!title.isEmpty()) addText(title, kitFont(17, QFont::DemiBold), "alertTitle");
  if (!message.isEmpty()) addText(message, kitFont(13), "alertMessage");
  auto* textBox = new QWidget(panel);
  textBox->setLayout(labels);
  const int textHeight = labels->totalHeightForWidth(alertWidth);

  auto shared = std::make_shared<std::function<void(int)>>(std::move(answer));
  auto* overlay = new Overlay(
      window,
      [textHeight](const QSize& area) {
        const int height = textHeight + alertButtonHeight;
        return QRect((area.width() - alertWidth) / 2, (area.height() - height) / 2, alertWidth, height);
      },
      nullptr);
  auto finish = [overlay, shared](int index) {
    if (overlay->dismissed()) return;
    overlay->dismiss();
    (*shared)(index);
  };
  textBox->setGeometry(0, 0, alertWidth, textHeight);
  const int buttonWidth = alertWidth / int(buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    auto* button = new AlertButton(buttons[i].first, int(i) == defaultButton, int(i) == destructiveButton,
                                   [finish, i] { finish(int(i)); }, panel);
    button->setObjectName("alertButton");
    button->setProperty("role", buttons[i].second);
    button->setGeometry(int(i) * buttonWidth, textHeight, i + 1 == buttons.size() ? alertWidth - int(i) * buttonWidth : buttonWidth,
                        alertButtonHeight);
  }
  overlay->setPanel(panel);
  // The default button and the outside answer, once finish knows the overlay.
  overlay->setOnDefault([finish, defaultButton] { finish(defaultButton); });
  overlay->setOnOutside([finish] { finish(-1); });
  return overlay;
}

}  // namespace

QFuture<bool> confirm(QWidget* context, const QString& title, const QString& message, const QString& actionLabel,
                      ConfirmLook look) {
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> future = promise->future();
  if (!context) {
    promise->addResult(false);
    promise->finish();
    return future;
  }
  openAlert(
      context, title, message, {{"Cancel", "cancel"}, {actionLabel, "confirm"}}, 1,
      [promise](int index) {
        promise->addResult(index == 1);
        promise->finish();
      },
      look == ConfirmLook::destructive ? 1 : -1);
  return future;
}

QFuture<void> showProblem(QWidget* context, const std::optional<QString>& message, const QString& title) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  if (!message || !context || !context->isVisible()) {
    promise->finish();
    return future;
  }
  openAlert(context, title, *message, {{"OK", "ok"}}, 0, [promise](int) { promise->finish(); });
  return future;
}

QString clock(double seconds) {
  double rounded = std::round(seconds);  // halves away from zero
  if (!(rounded >= 0)) rounded = 0;
  rounded = std::min(rounded, 9.0e15);
  const auto s = static_cast<long long>(rounded);
  auto two = [](long long n) { return QString::number(n).rightJustified(2, '0'); };
  if (s < 3600) return QString::number(s / 60) + ":" + two(s % 60);
  return QString::number(s / 3600) + ":" + two(s % 3600 / 60) + ":" + two(s % 60);
}

QString mm1(double millimetres) { return theme::fmt(std::round(millimetres * 10) / 10); }

EverySecond::EverySecond(Builder builder, QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), timer_(new QTimer(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &EverySecond::build);
}

bool EverySecond::ticking() const { return timer_->isActive(); }

void EverySecond::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (timer_->isActive()) return;
  build();
  timer_->start();
}

void EverySecond::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

void EverySecond::build() {
  if (!builder_) return;
  auto builder = builder_;
  builder(*this, QDateTime::currentDateTime());
}

}  // namespace widgets
