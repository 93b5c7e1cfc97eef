#pragma once

// The direct-link screen's job card: opens a G-code file as the pending
// job, frames it, asks before starting it, streams it from this computer,
// shows Pause and Resume while it runs and how it ended.
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/laser/link/job_file.hpp"

class AppState;
class FrameButton;
class JobPlacementNote;
class LaserMachine;
class QLabel;
struct JobProgress;
namespace widgets {
class BigButton;
class EverySecond;
class LabelledSpinner;
class LaserCard;
class LinkText;
class NamedLine;
class Note;
class PillButton;
class ProgressBar;
}  // namespace widgets

// "Ready to burn" in green with its hint, else the card title "Job".
class JobCardTitle : public QWidget {
  Q_OBJECT

 public:
  explicit JobCardTitle(bool ready, QWidget* parent = nullptr);
  void setReady(bool ready);
  bool ready() const { return ready_; }

 private:
  bool ready_;
  QWidget* readyBox_;
  QLabel* plain_;
};

// The green "Start burn" button; dimmed and inert without an action.
class StartBurnButton : public QWidget {
  Q_OBJECT

 public:
  explicit StartBurnButton(std::function<void()> action, QWidget* parent = nullptr);
  void setAction(std::function<void()> action);
  widgets::BigButton& button() const { return *button_; }

 private:
  widgets::BigButton* button_;
};

// How a finished job ended, in its colour; empty for a job still active.
// The text starts with the job's name, the part that gives way.
struct FinishedLine {
  QString text;
  QColor colour;
  QString name;
};
FinishedLine finishedLine(const JobProgress& job, const QDateTime& now);

class JobCard : public QWidget {
  Q_OBJECT

 public:
  JobCard(AppState& state, LaserMachine& machine, QWidget* parent = nullptr);
  ~JobCard() override;
  // The open panel; the system's by default.
  void setChooser(job_placement::FileChooser chooser) { chooser_ = std::move(chooser); }
  // The engine of background work; each worker's own by default.
  void setEngineSource(job_file::EngineSource engine) { engine_ = std::move(engine); }

  bool opening() const { return opening_; }
  bool ready() const;
  // The laser reports Hold with no job of ours running: Start burn and the
  // frame controls rest, and a note says why.
  bool laserHeld() const;
  QString laserHeldNote() const;
  bool active() const;
  widgets::LaserCard& card() const { return *card_; }
  JobCardTitle& title() const { return *title_; }
  // The pending job's parts.
  QString pendingName() const;
  QString pendingLines() const;
  JobPlacementNote& placement() const { return *placement_; }
  bool showsConstantPowerNote() const;
  StartBurnButton& startButton() const { return *start_; }
  // "Frame outline" and "Frame box" with the power chip; enabled while the
  // pending job has bounds.
  FrameButton& frameButton() const { return *frame_; }
  // The frame control's note, empty when none shows.
  QString frameNote() const;
  widgets::PillButton& openButton() const { return *open_; }
  bool showsOpenButton() const;
  // The active job's parts.
  QString activeName() const;
  double shownFraction() const;
  QString progressText() const;
  // "Pause", "Resume", or empty when the held note shows instead.
  QString activeButtonLabel() const;
  widgets::PillButton& activeButton() const { return *pauseResume_; }
  QString heldNote() const;
  QString finishedText() const;
  QColor finishedColour() const;

  // The steps the card's controls run.
  void open();
  void frame(std::function<void(std::optional<QString>)> done);
  void confirmStart();
  void start();

 public slots:
  void refresh();

 private:
  void problem(const std::optional<QString>& sentence);
  void refreshActive(const QDateTime& now);

  AppState& state_;
  LaserMachine& machine_;
  job_placement::FileChooser chooser_;
  job_file::EngineSource engine_ = job_file::sharedEngine;
  bool opening_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  widgets::LaserCard* card_;
  JobCardTitle* title_;
  // active block
  QWidget* activeBox_;
  QLabel* activeName_;
  widgets::ProgressBar* progress_;
  widgets::EverySecond* progressRow_;
  QLabel* progressLines_;
  QLabel* progressClock_;
  widgets::PillButton* pauseResume_;
  widgets::Note* held_;
  // finished line and the rest
  widgets::NamedLine* finished_;
  widgets::LabelledSpinner* spinner_;
  widgets::PillButton* open_;
  QWidget* pendingBox_;
  QLabel* pendingName_;
  QLabel* pendingLines_;
  JobPlacementNote* placement_;
  widgets::Note* constantPower_;
  widgets::Note* laserHeld_;
  StartBurnButton* start_;
  std::optional<bool> startOffered_;
  FrameButton* frame_;
  widgets::Note* frameNote_;
  // The job whose last frame was cut to the bed.
  std::optional<job_file::FramedJob> clippedFrame_;
  bool frameEnabled_ = false;
  widgets::LinkText* another_;
};
