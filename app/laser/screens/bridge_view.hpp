#pragma once

// The Laser tab while a bridge is in use: STOP, the job, the laser's status
// and the jog pad at the left; the camera and the bridge's facts at the right.
// Everything shown follows the bridge controller's last status.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/base/refresh.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/link/job_file.hpp"
#include "app/widgets/kit.hpp"

class AppState;
class BridgeHost;
class AxisReadout;
class BridgeCameraCard;
class BridgeJogCard;
class FrameButton;
class JobCardTitle;
class JobPlacementNote;
class StartBurnButton;
class StatusDot;
class QLabel;
class QScrollArea;

namespace widgets {
class EverySecond;
class HoverTip;
class LaserScreen;
class NamedLine;
}  // namespace widgets

namespace bridge_view {

inline const QColor grey{0x8E, 0x8E, 0x93};
inline const QColor blue{0x00, 0x7A, 0xFF};
inline const QColor yellow{0xFF, 0xCC, 0x00};

// The status card's dot: grey without a laser state to go by, then by the
// state text (Alarm and Door red, Hold yellow, Idle green, anything else blue).
QColor dotColour(const BridgeController& controller);
// "Connecting to the bridge…", "State not known" while it doesn't answer,
// "The bridge can't see the laser", the state's label, or "Connected".
QString stateText(const BridgeController& controller);

QString jobStateLabel(BridgeJobState state);
// How the last job ended, and its colour. The text starts with the job's
// name, the part that gives way.
struct Finished {
  QString text;
  QColor colour;
  QString name;
};
Finished finishedLine(const BridgeJob& job);
// A running job whose end was never seen, in the warning colour.
Finished unseenEndLine(const UnseenJobEnd& lost);
// The active job's state label while the bridge isn't answering.
inline const char* const stateNotKnown = "State not known — the bridge isn't answering";
// STOP's sentence and its title when the bridge gave no answer to it, or is
// known not to answer.
inline const char* const stopUnanswered =
    "The bridge didn't answer, so the laser may still be running. Use the laser's own stop or switch it off.";
inline const char* const stopUnansweredTitle = "The laser may still be running";
// Why Start burn and the frames rest on the bridge card.
inline const char* const notAnswering = "The bridge isn't answering.";
inline const char* const notRestarted = "The laser hasn't restarted after the stop yet.";
inline const char* const stopNotAnswered =
    "The laser didn't answer the stop, so it may still be running. Use the laser's own stop or switch it off.";
// The error row's words. For this computer's own bridge, as the connect
// view's card says it, not a network's fault: why it ended while it is down
// ("Morv Bridge stopped: killed by signal 9."), "Starting Morv Bridge…"
// while it starts or hasn't told its status yet, "Morv Bridge is off." while
// the host keeps it off. Else the client's sentence; none without an error.
std::optional<QString> bridgeProblem(const BridgeController& controller, const BridgeHost& host);
// The whole part of done / total × 100; 0 for an empty job.
int percent(const BridgeJob& job);
// The lines done of the job's total, "1,024 / 8,109 lines".
QString linesDone(const BridgeJob& job);
// The S value of full power for framing: the bridge's, else the current
// laser profile's "maxPower".
double fullPower(const BridgeController& controller, const AppState& state);

}  // namespace bridge_view

// STOP: holds the head, then resets the laser, whoever drives it.
class BridgeStopButton : public widgets::BigButton {
  Q_OBJECT

 public:
  explicit BridgeStopButton(BridgeController& controller, QWidget* parent = nullptr);
  bool stopping() const { return stopping_; }
  // Its tooltip waits a full second of hovering.
  const widgets::HoverTip& tip() const { return *tip_; }

 private:
  void press();
  void showState();
  QPointer<BridgeController> controller_;
  bool stopping_ = false;
  widgets::HoverTip* tip_;
};

class BridgeStatusCard : public widgets::LaserCard {
  Q_OBJECT

 public:
  explicit BridgeStatusCard(BridgeController& controller, QWidget* parent = nullptr);
  QColor dot() const { return dotColour_; }

 public slots:
  void refresh();

 private:
  QPointer<BridgeController> controller_;
  Coalescer coalescer_;
  QColor dotColour_;
  StatusDot* dot_;
  QLabel* state_;
  widgets::IconLabel* offline_;
  AxisReadout* x_;
  AxisReadout* y_;
  QLabel* bed_;
  widgets::Note* laserMode_;
  widgets::Note* passthrough_;
};

class BridgeInfoCard : public widgets::LaserCard {
  Q_OBJECT

 public:
  BridgeInfoCard(AppState& state, BridgeController& controller, QWidget* parent = nullptr);
  // The value of a shown row, none when the row is hidden.
  std::optional<QString> row(const QString& label) const;
  // The labels of the shown rows, top to bottom.
  QStringList rows() const;
  // The error row's words; none while it is hidden.
  std::optional<QString> problem() const;

 public slots:
  void refresh();

 private:
  void setRow(const QString& label, std::optional<QString> value);
  AppState& state_;
  QPointer<BridgeController> controller_;
  Coalescer coalescer_;
  std::map<QString, std::pair<QWidget*, QLabel*>> rows_;
  QStringList order_;
  widgets::IconLabel* error_;
  std::optional<QString> problem_;
  QLabel* footnote_;
};

class BridgeJobCard : public widgets::LaserCard {
  Q_OBJECT

 public:
  BridgeJobCard(AppState& state, BridgeController& controller, QWidget* parent = nullptr);
  bool opening() const { return opening_; }

 public slots:
  void refresh();

 private:
  bool canStart() const;
  // The laser reports Hold with no job of the bridge's running and no stop
  // under way.
  bool laserHeld() const;
  // Why a ready job is offered no burn or frame, when that is the bridge's
  // state rather than a request of ours under way.
  std::optional<QString> restReason() const;
  QString bodyKey() const;
  QWidget* buildBody(const QString& key, QWidget* parent);
  void updateActive();
  void open();
  // Frames the pending job through the bridge, as FrameButton asks.
  void frame(std::function<void(std::optional<QString>)> done);
  void confirmStart();
  void start();
  void act(BridgeController::Action action);
  void report(std::optional<std::string> sentence);

  AppState& state_;
  QPointer<BridgeController> controller_;
  Coalescer coalescer_;
  bool opening_ = false;
  JobCardTitle* title_;
  widgets::NamedLine* finished_;
  KeyedSection* body_;
  // The widgets of the body shown now; null when another body is.
  struct Active {
    QLabel* name = nullptr;
    QLabel* percent = nullptr;
    widgets::ProgressBar* bar = nullptr;
    widgets::EverySecond* times = nullptr;
    QLabel* lines = nullptr;
    QLabel* clock = nullptr;
    QLabel* state = nullptr;
    QLabel* message = nullptr;
    widgets::PillButton* pause = nullptr;
    widgets::Note* note = nullptr;
  } active_;
  struct Pending {
    QLabel* name = nullptr;
    QLabel* lines = nullptr;
    JobPlacementNote* placement = nullptr;
    widgets::Note* constantPower = nullptr;
    widgets::Note* held = nullptr;
    widgets::Note* rest = nullptr;
    StartBurnButton* start = nullptr;
    FrameButton* frame = nullptr;
    widgets::Note* frameNote = nullptr;
    std::optional<bool> frameEnabled;
  } pending_;
  // The job whose last frame was cut to the bed: the frame runs as a bridge
  // job, so the pending body is built again after it.
  std::optional<job_file::FramedJob> clippedFrame_;
  widgets::LabelledSpinner* spinner_ = nullptr;
};

class BridgeView : public QWidget {
  Q_OBJECT

 public:
  // Opens the camera line-up for the bridge over `over`'s window. The sheet
  // is the Design side's; the application hands it in, since the laser
  // screens never include the Design side. Without one, the camera card's
  // line-up does nothing.
  using LineUp = std::function<void(QWidget* over, AppState& state, BridgeController& bridge)>;
  BridgeView(AppState& state, BridgeController& controller, QWidget* parent = nullptr, LineUp lineUp = {});
  ~BridgeView() override;
  BridgeController* controller() const { return controller_; }
  // Shows another bridge: polling moves from the old controller to it.
  void setController(BridgeController& controller);

 public slots:
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void hostChanged();

  AppState& state_;
  QPointer<BridgeController> controller_;
  LineUp lineUp_;
  bool polling_ = false;
  widgets::LaserScreen* screen_;
  Coalescer coalescer_;
  QMetaObject::Connection controllerChanged_;
  BridgeStopButton* stop_ = nullptr;
  BridgeJobCard* job_ = nullptr;
  BridgeStatusCard* status_ = nullptr;
  BridgeCameraCard* camera_ = nullptr;
  BridgeInfoCard* info_ = nullptr;
  BridgeJogCard* jog_ = nullptr;
};
