#pragma once

// The Laser tab while this computer drives a GRBL laser over TCP: STOP, the
// job card, the status card and the jog card at the left, the console at
// the right.
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/widgets/kit.hpp"
#include "app/widgets/laser_screen.hpp"

class AppState;
class LaserMachine;
class QLabel;
namespace grbl {
struct GrblStatus;
}
namespace widgets {
class EverySecond;
class HoverTip;
class IconLabel;
}  // namespace widgets

// A filled circle 12 across.
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(QColor colour = {}, QWidget* parent = nullptr);
  void setColour(QColor colour);
  const QColor& colour() const { return colour_; }
  QSize sizeHint() const override { return {12, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// An axis label in grey over its value in mm, two decimals, or "—".
class AxisReadout : public QWidget {
  Q_OBJECT

 public:
  explicit AxisReadout(QString axis, QWidget* parent = nullptr);
  void setValue(std::optional<double> millimetres);
  QString valueText() const;

 private:
  QLabel* value_;
};

// What a status report's state reads as, and its dot; no report: "Waiting for status…".
struct StatusLook {
  QString text;
  QColor dot;
};
StatusLook statusLook(const std::optional<grbl::GrblStatus>& status);

// Holds the head, then resets the laser. Reads "Stopping…" and takes no
// press until the stop is over.
class StopButton : public QWidget {
  Q_OBJECT

 public:
  explicit StopButton(LaserMachine& machine, QWidget* parent = nullptr);
  ~StopButton() override;
  // The red STOP look, shared with the bridge screen's STOP.
  static widgets::BigButton::Look look();
  bool stopping() const { return stopping_; }
  widgets::BigButton& button() const { return *button_; }
  // Its tooltip waits a full second of hovering.
  const widgets::HoverTip& tip() const { return *tip_; }

 private:
  void press();
  void refresh();
  LaserMachine& machine_;
  widgets::BigButton* button_;
  widgets::HoverTip* tip_;
  bool stopping_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// State, dot, "No response" when reports stopped, X and Y, feed and power.
class StatusCard : public QWidget {
  Q_OBJECT

 public:
  explicit StatusCard(LaserMachine& machine, QWidget* parent = nullptr);
  // Shows the link as it is at `now` (staleness is judged against it).
  void refresh(const QDateTime& now);
  QString stateText() const;
  QColor dotColour() const;
  bool showsNoResponse() const;
  // Empty while no report exists.
  QString feedText() const;
  QString xText() const;
  QString yText() const;

 public slots:
  void refresh();

 private:
  LaserMachine& machine_;
  StatusDot* dot_;
  QLabel* state_;
  widgets::IconLabel* noResponse_;
  AxisReadout* x_;
  AxisReadout* y_;
  QLabel* feed_;
  widgets::EverySecond* ticker_;
};

class ConsoleView;
class JobCard;
class MachineJogCard;

class MachineView : public QWidget {
  Q_OBJECT

 public:
  MachineView(AppState& state, LaserMachine& machine, QWidget* parent = nullptr);
  StopButton& stop() const { return *stop_; }
  JobCard& job() const { return *job_; }
  StatusCard& status() const { return *status_; }
  MachineJogCard& jog() const { return *jog_; }
  ConsoleView& console() const { return *console_; }
  widgets::LaserScreen& screen() const { return *screen_; }

 public slots:
  void refresh();

 private:
  LaserMachine& machine_;
  widgets::LaserScreen* screen_;
  StopButton* stop_;
  JobCard* job_;
  StatusCard* status_;
  MachineJogCard* jog_;
  ConsoleView* console_;
};
