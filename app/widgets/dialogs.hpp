#pragma once

// The confirmation and problem alerts, and the display helpers the laser
// screens share.
#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QTimer;

namespace widgets {

class Overlay;

// Asks before an action that cannot be taken back: "Cancel", then the
// action as the default button (its label in red when destructive). True
// only when the action was chosen; a click outside answers false.
// With `cautious` "Cancel" is the default button, so Return never starts a
// burn. Cancelling the future withdraws the question: it closes unanswered.
enum class ConfirmLook { standard, destructive, cautious };
QFuture<bool> confirm(QWidget* context, const QString& title, const QString& message, const QString& actionLabel,
                      ConfirmLook look = ConfirmLook::standard);
// Runs `then` with the answer once the question closes; nothing runs once
// `owner` is gone.
void whenAnswered(QObject* owner, const QFuture<bool>& answer, std::function<void(bool)> then);

// "Can't do that" (or another title) with the message and "OK". Without a
// message, or when `context` is gone or no longer shown, nothing opens and
// the future is already finished: callers pass an operation's answer,
// whatever it was.
QFuture<void> showProblem(QWidget* context, const std::optional<QString>& message,
                          const QString& title = "Can't do that");

// The same alert for a refusal that holds only while some work runs: the
// caller closes it (Overlay::dismiss) once that work has ended, so it never
// stays to read as the answer to a later press. Null when nothing opened.
Overlay* showRefusal(QWidget* context, const QString& message, const QString& title = "Can't do that");

// Runs `then` once the alert has closed; nothing runs once `owner` is gone.
void whenClosed(QObject* owner, const QFuture<void>& closed, std::function<void()> then);

// Seconds as a clock, rounded half away from zero: "m:ss", from an hour on "h:mm:ss".
QString clock(double seconds);

// Millimetres to a tenth, rounded half away from zero.
QString mm1(double millimetres);

// Calls its builder with the local time when shown and every second after,
// the second counted from when it was shown; the timer stops when hidden.
class EverySecond : public QWidget {
  Q_OBJECT

 public:
  using Builder = std::function<void(EverySecond& self, const QDateTime& now)>;
  explicit EverySecond(Builder builder, QWidget* parent = nullptr);
  // Used from the next build on, with the same timer.
  void setBuilder(Builder builder) { builder_ = std::move(builder); }
  bool ticking() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void build();
  Builder builder_;
  QTimer* timer_;
};

}  // namespace widgets
