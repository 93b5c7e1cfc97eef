/*
 * Opens alerts on an Overlay and reports how they end, and holds a few display helpers. confirm,
 * showProblem and showRefusal go through openAlert, which builds the panel and its buttons and
 * gives every way of answering one closing path: dismiss the overlay, then pass on the button's
 * index, or -1 for a click outside. confirm turns that index into a bool in a QFuture, while
 * showProblem only finishes its future. whenAnswered and whenClosed bring such futures back to
 * callbacks tied to an owner. EverySecond stands apart and reruns a builder on a timer while it is
 * shown.
 */
#include "app/widgets/dialogs.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/base/theme.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"

namespace widgets {

namespace {

class AlertButton : public TapControl {
 public:
  AlertButton(QString label, bool emphasised, bool destructive, std::function<void()> action, QWidget* parent)
      : TapControl(parent), label_(std::move(label)), emphasised_(emphasised), destructive_(destructive) {
    setAccessibleName(label_);
    setAction(std::move(action));
  }
  // The width the label needs, with a margin at each side.
  int labelWidth() const { return int(std::ceil(QFontMetricsF(face()).horizontalAdvance(label_))) + 2 * sideMargin; }

 protected:
  void paintContent(QPainter& painter) override {
    if (pressed()) painter.fillRect(rect(), QColor(0, 0, 0, 20));
    painter.setFont(face());
    painter.setPen(destructive_ ? problem : accent);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, label_);
  }

 private:
  static constexpr int sideMargin = 12;
  QFont face() const { return kitFont(17, emphasised_ ? QFont::DemiBold : QFont::Normal); }
  QString label_;
  bool emphasised_;
  bool destructive_;
};

constexpr int alertWidth = 300;
constexpr int alertButtonHeight = 44;

// The texts above, the buttons side by side below, laid out for whatever
// width the overlay gives it.
class AlertPanel : public QWidget {
 public:
  using QWidget::QWidget;
  // Must run before the panel is measured, resized or painted: textHeight and layOut use text_
  // unchecked. The pointers don't own anything; openAlert makes these widgets children of the
  // panel, which deletes them.
  void setParts(QWidget* text, std::vector<AlertButton*> buttons) {
    text_ = text;
    buttons_ = std::move(buttons);
  }
  // The labels wrap, so the height follows from the width; the layout's margins are counted in it.
  int textHeight(int width) const { return text_->layout()->totalHeightForWidth(width); }
  // Wide enough for each button to hold its whole label, never below the
  // usual alert width.
  int wantedWidth() const {
    int widest = 0;
    for (const AlertButton* button : buttons_) widest = std::max(widest, button->labelWidth());
    // The buttons share the width equally, so the widest label sets the size of each. Widths of 90
    // and 170 give 2 * 170 = 340; 90 and 120 give 240, and the panel stays at 300.
    return std::max(alertWidth, widest * int(buttons_.size()));
  }
  void layOut() {
    const int top = textHeight(width());
    text_->setGeometry(0, 0, width(), top);
    const int count = int(buttons_.size());
    for (int i = 0; i < count; ++i) {
      // Each edge is worked out from the whole width, not by adding up a rounded button width, so
      // neighbours meet without a gap and the last one ends at the panel's edge. A width of 301
      // with two buttons gives edges 0, 150 and 301.
      const int left = width() * i / count;
      buttons_[std::size_t(i)]->setGeometry(left, top, width() * (i + 1) / count - left, alertButtonHeight);
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { layOut(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillRounded(painter, QRectF(rect()), QColor(0xF2, 0xF2, 0xF7), 14);
    painter.setPen(QPen(separator, 0.5));
    for (const AlertButton* child : buttons_) {
      const QRect box = child->geometry();
      // QRect::right() is one less than left + width, hence the + 1. The lines run half a pixel
      // outside the button's box, since the button is a child and paints over its own area.
      painter.drawLine(QPointF(box.left(), box.top() - 0.5), QPointF(box.right() + 1, box.top() - 0.5));
      if (box.left() > 0) painter.drawLine(QPointF(box.left() - 0.5, box.top()), QPointF(box.left() - 0.5, box.bottom() + 1));
    }
  }

 private:
  QWidget* text_ = nullptr;
  std::vector<AlertButton*> buttons_;
};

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
  // The labels were made as children of the panel; setLayout moves them into textBox, so the panel
  // can place the text as one block.
  auto* textBox = new QWidget(panel);
  textBox->setLayout(labels);

  // finish is copied into every button and both overlay handlers; the shared pointer lets all the
  // copies use one answer function.
  auto shared = std::make_shared<std::function<void(int)>>(std::move(answer));
  QPointer<AlertPanel> placed(panel);
  auto* overlay = new Overlay(
      window,
      [placed](const QSize& area) {
        // The QPointer turns null when the panel is deleted, so a late call gets an empty
        // rectangle instead of touching a dead widget.
        if (!placed) return QRect();
        // The width comes first because the text height depends on it. In an area of 800 by 600, a
        // width of 300 and 80 of text give a height of 124, placed at (250, 238).
        const int width = std::min(placed->wantedWidth(), area.width());
        const int height = placed->textHeight(width) + alertButtonHeight;
        return QRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
      },
      nullptr);
  overlay->setFocusFallback(context);
  auto finish = [overlay, shared](int index) {
    // Lets only the first answer through: a second press on an overlay already dismissed does
    // nothing. The overlay is dismissed before the answer runs, so the answer may open another
    // alert.
    if (overlay->dismissed()) return;
    overlay->dismiss();
    (*shared)(index);
  };
  std::vector<AlertButton*> made;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // The position in `buttons` is the number the answer gets. defaultButton and destructiveButton
    // count the same way, and -1 matches no button.
    auto* button = new AlertButton(buttons[i].first, int(i) == defaultButton, int(i) == destructiveButton,
                                   [finish, i] { finish(int(i)); }, panel);
    button->setObjectName("alertButton");
    button->setProperty("role", buttons[i].second);
    made.push_back(button);
  }
  // Before setPanel, because a resize of the panel runs layOut, which needs the parts.
  panel->setParts(textBox, std::move(made));
  overlay->setPanel(panel);
  panel->layOut();  // now, not at the first show: the window may be hidden yet
  // The default button and the outside answer, once finish knows the overlay.
  overlay->setOnDefault([finish, defaultButton] { finish(defaultButton); });
  overlay->setOnOutside([finish] { finish(-1); });
  return overlay;
}

}  // namespace

// The watcher is a child of `owner` and the connection has `owner` as its context, so both go with
// it. The signal is connected before setFuture, and a future that has already finished is still
// reported, later, from the event loop.
void whenAnswered(QObject* owner, const QFuture<bool>& answer, std::function<void(bool)> then) {
  auto* watcher = new QFutureWatcher<bool>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then = std::move(then)] {
    // Deleted later, not here: this code runs inside the watcher's own signal, and the connection
    // holds `then`.
    watcher->deleteLater();
    // A withdrawn question has no answer.
    if (watcher->isCanceled() || watcher->future().resultCount() == 0) return;
    then(watcher->result());
  });
  watcher->setFuture(answer);
}

// Unlike whenAnswered, this doesn't look at cancellation: `then` also runs when the future
// finishes as cancelled, as it does when a QPromise is destroyed unfinished.
void whenClosed(QObject* owner, const QFuture<void>& closed, std::function<void()> then) {
  auto* watcher = new QFutureWatcher<void>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then = std::move(then)] {
    watcher->deleteLater();
    then();
  });
  watcher->setFuture(closed);
}

QFuture<bool> confirm(QWidget* context, const QString& title, const QString& message, const QString& actionLabel,
                      ConfirmLook look) {
  // Held by a shared pointer because std::function needs a callable it can copy, and a QPromise
  // can only be moved.
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> future = promise->future();
  // Without a context there is nowhere to ask, so the answer is false at once. A context that is
  // merely hidden still gets the question, unlike in showProblem.
  if (!context) {
    promise->addResult(false);
    promise->finish();
    return future;
  }
  Overlay* overlay = openAlert(
      context, title, message, {{"Cancel", "cancel"}, {actionLabel, "confirm"}}, look == ConfirmLook::cautious ? 0 : 1,
      [promise](int index) {
        if (promise->isCanceled()) return;
        // "Cancel" is 0 and the action is 1, so 0 and the outside click's -1 both answer false.
        promise->addResult(index == 1);
        promise->finish();
      },
      look == ConfirmLook::destructive ? 1 : -1);
  // A question withdrawn by its asker closes unanswered.
  auto* withdrawn = new QFutureWatcher<bool>(overlay);
  // Calls dismiss directly and not through finish, so no answer is recorded. The watcher is a
  // child of the overlay and can't outlive it.
  QObject::connect(withdrawn, &QFutureWatcherBase::canceled, overlay, [overlay] { overlay->dismiss(); });
  withdrawn->setFuture(future);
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
  // The index is ignored: OK and a click outside both finish the future, and finish in openAlert
  // keeps that to one call.
  openAlert(context, title, *message, {{"OK", "ok"}}, 0, [promise](int) { promise->finish(); });
  return future;
}

Overlay* showRefusal(QWidget* context, const QString& message, const QString& title) {
  if (!context || !context->isVisible()) return nullptr;
  return openAlert(context, title, message, {{"OK", "ok"}}, 0, [](int) {});
}

QString clock(double seconds) {
  double rounded = std::round(seconds);  // halves away from zero
  // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with the
  // negatives.
  if (!(rounded >= 0)) rounded = 0;
  // Keeps the cast below within the range of long long, for infinity too.
  rounded = std::min(rounded, 9.0e15);
  const auto s = static_cast<long long>(rounded);
  auto two = [](long long n) { return QString::number(n).rightJustified(2, '0'); };
  // The choice is made on the rounded value, so 3599.5 gives "1:00:00" and not "60:00". 3725 gives
  // 1, then 125 / 60 = 2, then 5: "1:02:05".
  if (s < 3600) return QString::number(s / 60) + ":" + two(s % 60);
  return QString::number(s / 3600) + ":" + two(s % 3600 / 60) + ":" + two(s % 60);
}

// Rounds before formatting: 12.34 becomes 123.4, then 123, then 12.3.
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
  // A show event that comes while the timer runs neither builds again nor restarts the second.
  if (timer_->isActive()) return;
  // Built before the timer starts, so the content is there at once and not a second later.
  build();
  timer_->start();
}

void EverySecond::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

void EverySecond::build() {
  if (!builder_) return;
  // A copy, because the builder may call setBuilder on this widget and so replace builder_ while
  // it is running.
  auto builder = builder_;
  builder(*this, QDateTime::currentDateTime());
}

}  // namespace widgets
