/*
 * Shows one laser job from opened file to finished burn and turns taps into commands on the
 * machine. AppState::changed leads to refresh(), which reads the machine's job and the pending
 * file and decides which parts of the card show. A burn goes through confirmStart(), start() and
 * job_file::readyAt to LaserMachine::startJob; a frame gets its lines from job_file::frameLines
 * and ends in the same startJob. The callbacks for opening, framing and placing hold a copy of
 * alive_, which the destructor sets to false, and check it before they touch the card.
 */
#include "app/laser/screens/job_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/link/machine.hpp"
#include "app/laser/screens/frame_buttons.hpp"
#include "app/laser/screens/job_placement_note.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/elided_label.hpp"
#include "grbl/codes.hpp"

namespace {

// For secondary text, and for the line of a stopped job, which is neither a success nor a problem.
const QColor grey{0x8E, 0x8E, 0x93};

// A job's name: a long one is cut in the middle, never widening the card.
QLabel* nameLabel(const QFont& font, QWidget* parent) {
  auto* label = new widgets::MiddleElidedLabel(parent);
  label->setFont(font);
  return label;
}

// Wraps by default, so a long sentence makes the card taller, not wider. Labels that must stay on
// one line turn wrapping off afterwards.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// Refreshing runs on every state change, so an unchanged colour returns before the palette is set
// again.
void setColour(QLabel& label, const QColor& colour) {
  QPalette palette = label.palette();
  if (palette.color(QPalette::WindowText) == colour) return;
  palette.setColor(QPalette::WindowText, colour);
  label.setPalette(palette);
}

void setText(QLabel& label, const QString& text) {
  if (label.text() != text) label.setText(text);
}

QFont figures(double points) {
  // The kit's face draws its digits at one width.
  return widgets::kitFont(points);
}

QString count(std::int64_t value) { return theme::grouped(value); }

// An unknown position stays none and never becomes 0, 0, which would be a real place on the bed.
std::optional<PlacementPoint> pointOf(const std::optional<job_file::Position>& position) {
  if (!position) return std::nullopt;
  return PlacementPoint{position->first, position->second};
}

// As with the position, a bed of unknown size stays none and is not passed on as an empty one.
std::optional<PlacementBed> bedOf(const std::optional<BedSize>& bed) {
  if (!bed) return std::nullopt;
  return PlacementBed{bed->width, bed->height};
}

}  // namespace

// --- JobCardTitle, StartBurnButton

JobCardTitle::JobCardTitle(bool ready, QWidget* parent) : QWidget(parent), ready_(!ready) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  readyBox_ = new QWidget(this);
  auto* readyColumn = new QVBoxLayout(readyBox_);
  readyColumn->setContentsMargins(0, 0, 0, 0);
  readyColumn->setSpacing(4);
  auto* heading =
      new widgets::IconLabel("Ready to burn", widgets::Icon::Flame, widgets::success, 17, QFont::DemiBold, readyBox_);
  heading->setObjectName("readyTitle");
  readyColumn->addWidget(heading);
  readyColumn->addWidget(textLabel("Line up your material, frame it to check, then press Start burn.",
                                   widgets::kitFont(16), grey, readyBox_));
  plain_ = widgets::cardTitle("Job", this);
  column->addWidget(readyBox_);
  column->addWidget(plain_);
  // ready_ was initialised to the opposite of `ready`, so this call gets past the early return in
  // setReady() and sets the visibility of both titles. With ready_ equal to `ready` neither would
  // be hidden, and both would show.
  setReady(ready);
}

void JobCardTitle::setReady(bool ready) {
  if (ready == ready_) return;
  ready_ = ready;
  // Exactly one of the two titles is left unhidden, whichever way the flag turns.
  readyBox_->setVisible(ready);
  plain_->setVisible(!ready);
}

StartBurnButton::StartBurnButton(std::function<void()> action, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  button_ = new widgets::BigButton("Start burn", {}, {}, this);
  button_->setObjectName("startBurn");
  column->addWidget(button_);
  // The button is built bare; its look and its action both come from setAction(), so they are
  // written in one place.
  setAction(std::move(action));
}

// BigButton::set takes label, look and action together, so the whole look is given again even when
// only the action changes. An empty action is allowed: it is what the card passes while no burn is
// offered.
void StartBurnButton::setAction(std::function<void()> action) {
  widgets::BigButton::Look look;
  look.icon = widgets::Icon::Play;
  look.colour = widgets::success;
  look.height = 70;
  look.labelSize = 22;
  look.weight = QFont::Bold;
  button_->set("Start burn", look, std::move(action));
}

// --- the finished line

namespace {

// GRBL answered the stop's reset with ALARM:3.
QString positionLost(const JobState& state) {
  // Gives an empty string for other codes, so callers can append the result without a test.
  return state.code == 3 ? QString::fromUtf8(" — the laser lost its position: home it, or Unlock") : QString();
}

}  // namespace

// Gives the sentence, its colour and the job's name on its own, which the card hands to
// NamedLine::setLine beside the text. A job that is still active gives an empty line, and
// refresh() hides the label for that.
FinishedLine finishedLine(const JobProgress& job, const QDateTime& now) {
  const QString name = QString::fromStdString(job.name);
  switch (job.state.kind) {
    case JobStateKind::completed: {
      // A job without an end time is measured up to `now`. A clock set back during the job would
      // give a negative time, so that counts as 0. For example, 125 seconds reads "2m 5s": 125 /
      // 60 is 2, and 125 % 60 is 5.
      const qint64 seconds = std::max<qint64>(0, job.startedAt.secsTo(job.endedAt.value_or(now)));
      return {name + " finished in " + QString::number(seconds / 60) + "m " + QString::number(seconds % 60) + "s",
              widgets::success, name};
    }
    case JobStateKind::stopped: {
      // The line number here is the count of lines done, while an interrupted job brings its own
      // line in its state.
      QString line = name + " stopped at line " + QString::number(job.done) + " of " + QString::number(job.total);
      return {line + positionLost(job.state), grey, name};
    }
    case JobStateKind::alarmed:
      return {name + " ended by an alarm: " +
                  QString::fromStdString(grbl::Describe(grbl::alarmTexts, job.state.code)),
              widgets::problem, name};
    case JobStateKind::interrupted:
      return {name + " interrupted at line " + QString::number(job.state.line) + ": " +
                  QString::fromStdString(job.state.reason) + positionLost(job.state),
              widgets::warning, name};
    // The active kinds are listed instead of left to a default, so a compiler that checks switches
    // can point out a kind added later.
    case JobStateKind::running:
    case JobStateKind::paused:
    case JobStateKind::pausedOnError: break;
  }
  return {};
}

// --- JobCard

JobCard::JobCard(AppState& state, LaserMachine& machine, QWidget* parent)
    : QWidget(parent), state_(state), machine_(machine) {
  setObjectName("jobCard");
  chooser_ = job_placement::systemChooser(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new widgets::LaserCard({}, this);
  outer->addWidget(card_);
  QVBoxLayout* column = card_->column();

  title_ = new JobCardTitle(false, card_);
  column->addWidget(title_);

  activeBox_ = new QWidget(card_);
  auto* active = new QVBoxLayout(activeBox_);
  active->setContentsMargins(0, 0, 0, 0);
  active->setSpacing(8);
  activeName_ = nameLabel(widgets::kitFont(15, QFont::DemiBold), activeBox_);
  activeName_->setObjectName("activeName");
  progress_ = new widgets::ProgressBar(0, activeBox_);
  // The elapsed time must move even when no state change arrives, so this row calls
  // refreshActive() by itself between refreshes.
  progressRow_ = new widgets::EverySecond(
      [this](widgets::EverySecond&, const QDateTime& now) { refreshActive(now); }, activeBox_);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  progressLines_ = textLabel({}, figures(12), grey, progressRow_);
  progressLines_->setWordWrap(false);
  progressClock_ = textLabel({}, figures(12), grey, progressRow_);
  progressClock_->setWordWrap(false);
  row->addWidget(progressLines_);
  row->addStretch(1);
  row->addWidget(progressClock_);
  progressRow_->layout()->addItem(row);
  // It has no action yet; refreshActive() sets label, icon and action together, according to the
  // job's state.
  pauseResume_ = new widgets::PillButton("Pause", {}, {}, activeBox_);
  pauseResume_->setObjectName("pauseResume");
  held_ = new widgets::Note(widgets::Icon::StopSign, {}, widgets::problem, activeBox_);
  held_->setObjectName("heldNote");
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(pauseResume_);
  buttonRow->addStretch(1);
  active->addWidget(activeName_);
  active->addWidget(progress_);
  active->addWidget(progressRow_);
  active->addLayout(buttonRow);
  active->addWidget(held_);
  column->addWidget(activeBox_);

  finished_ = new widgets::NamedLine(card_);
  finished_->setFont(widgets::kitFont(12));
  finished_->setObjectName("finishedLine");
  column->addWidget(finished_);
  spinner_ = new widgets::LabelledSpinner("Opening…", card_);
  column->addWidget(spinner_);
  open_ = new widgets::PillButton("Open G-code…", {widgets::Icon::Document, widgets::Icon::None, false, false},
                                  [this] { open(); }, card_);
  open_->setObjectName("openGCode");
  auto* openRow = new QHBoxLayout;
  openRow->addWidget(open_);
  openRow->addStretch(1);
  column->addLayout(openRow);

  pendingBox_ = new QWidget(card_);
  auto* pending = new QVBoxLayout(pendingBox_);
  pending->setContentsMargins(0, 0, 0, 0);
  pending->setSpacing(8);
  pendingName_ = nameLabel(widgets::kitFont(15, QFont::DemiBold), pendingBox_);
  pendingName_->setObjectName("pendingName");
  pendingLines_ = textLabel({}, widgets::kitFont(12), grey, pendingBox_);
  pendingLines_->setObjectName("pendingLines");
  placement_ = new JobPlacementNote(pendingBox_);
  constantPower_ = new widgets::Note(widgets::Icon::Flame,
                                     "This file uses M3 (constant power). If the laser stalls — a dropped "
                                     "connection, say — it keeps burning one spot. M4 is safer.",
                                     widgets::warning, pendingBox_);
  constantPower_->setObjectName("constantPowerNote");
  laserHeld_ = new widgets::Note(widgets::Icon::Pause, job_file::laserHeldDirect, widgets::warning, pendingBox_);
  laserHeld_->setObjectName("laserHeldNote");
  start_ = new StartBurnButton({}, pendingBox_);
  // Its sentence shows here; the control only tells which capsule runs.
  frame_ = new FrameButton(
      state_,
      [this, alive = alive_](std::function<void(std::optional<QString>)> done) {
        // The sentence is shown on the card first and then passed on, so the control can leave its
        // running state whether the framing failed or started.
        frame([this, alive, done = std::move(done)](std::optional<QString> sentence) {
          if (*alive) problem(sentence);
          done(sentence);
        });
      },
      false, pendingBox_);
  frameNote_ = new widgets::Note(widgets::Icon::Warning, job_file::frameClipped, widgets::warning, pendingBox_);
  frameNote_->setObjectName("frameNote");
  frameNote_->hide();
  another_ = new widgets::LinkText("Choose another file…", [this] { open(); }, widgets::Icon::None, 16, pendingBox_);
  another_->setObjectName("chooseAnother");
  pending->addWidget(pendingName_);
  pending->addWidget(pendingLines_);
  pending->addWidget(placement_);
  pending->addWidget(constantPower_);
  pending->addWidget(laserHeld_);
  pending->addWidget(start_);
  pending->addWidget(frame_);
  pending->addWidget(frameNote_);
  pending->addWidget(another_, 0, Qt::AlignLeft);
  column->addWidget(pendingBox_);

  connect(&state_, &AppState::changed, this, &JobCard::refresh);
  // The boxes above are built without regard to the state, so this first call settles what is
  // visible before any change is signalled.
  refresh();
}

// Callbacks share this flag through their own copy of alive_, so they can still read it after the
// card is gone and return without using `this`.
JobCard::~JobCard() { *alive_ = false; }

bool JobCard::active() const { return machine_.isJobActive(); }
// No burn or frame until GRBL has answered on the link, nor from STOP
// until the laser has restarted (or, unanswered, until its banner).
bool JobCard::ready() const {
  // A hold is not looked at here: refresh() combines this with laserHeld(), and start() asks
  // laserHeld() again.
  return state_.pendingJob() && !active() && machine_.hasAnswered() && !machine_.isStopping();
}

// Morv's own stop brakes through a hold: that is no hold to resume.
bool JobCard::laserHeld() const {
  const auto& status = machine_.status();
  // Without a status the laser counts as not held. A hold during an active job is left out too,
  // since the Resume button deals with that one.
  return status && status->state.kind == grbl::MachineStateKind::hold && !active() && !machine_.isStopping();
}

void JobCard::refresh() {
  const bool isActive = active();
  // A held laser is no laser ready to burn, whatever else is ready.
  const bool isReady = ready() && !laserHeld();
  card_->setBorder(isReady ? std::optional(widgets::success) : std::nullopt);
  title_->setReady(isReady);
  activeBox_->setVisible(isActive);
  if (isActive) refreshActive(QDateTime::currentDateTime());

  const auto& job = machine_.job();
  // While a job is active the line is empty, so the result of the previous job does not stand
  // beside the progress of the new one.
  const FinishedLine finished =
      !isActive && job ? finishedLine(*job, QDateTime::currentDateTime()) : FinishedLine{};
  finished_->setVisible(!finished.text.isEmpty());
  finished_->setLine(finished.text, finished.name);
  setColour(*finished_, finished.colour);

  const auto& pendingJob = state_.pendingJob();
  // Of the spinner, the open button and the pending box at most one shows, and none during an
  // active job. Opening another file hides the pending one until the opening is over.
  spinner_->setVisible(!isActive && opening_);
  open_->setVisible(!isActive && !opening_ && !pendingJob);
  pendingBox_->setVisible(!isActive && !opening_ && pendingJob);
  // From here on a pending job is needed. Returning early leaves old texts and flags in the hidden
  // box, which is why the accessors below test the box as well as the widget inside it.
  if (isActive || opening_ || !pendingJob) return;
  setText(*pendingName_, QString::fromStdString(pendingJob->name));
  setText(*pendingLines_, count(std::int64_t(pendingJob->lines.size())) + " lines");
  placement_->set(*pendingJob, pointOf(state_.laser().laserPosition()), bedOf(machine_.bedSize()));
  constantPower_->setVisible(pendingJob->usesConstantPower);
  // The note belongs to the job whose frame was clipped, so it goes away once the pending job no
  // longer matches the recorded one.
  frameNote_->setVisible(clippedFrame_ == job_file::framedJob(*pendingJob));
  laserHeld_->setVisible(laserHeld());
  const bool offered = isReady;
  // The action is replaced only when the offer changes, not on every state change. When the offer
  // ends, the button gets an empty function, so confirmStart() is no longer attached to it.
  if (startOffered_ != offered) {
    startOffered_ = offered;
    start_->setAction(offered ? std::function<void()>([this] { confirmStart(); }) : std::function<void()>());
  }
  // A job without a bounds array has nothing to frame, though it may still be burned.
  const bool frameable = pendingJob->bounds.is_array() && offered;
  if (frameable != frameEnabled_) {
    frameEnabled_ = frameable;
    frame_->setEnabledFraming(frameable);
  }
}

void JobCard::refreshActive(const QDateTime& now) {
  const auto& job = machine_.job();
  // The row's own timer also calls this, so there may be no job, or one that has already ended.
  if (!job || !job->state.isActive()) return;
  setText(*activeName_, QString::fromStdString(job->name));
  // A total of 0 gives an empty bar instead of a division by zero; 250 of 1000 lines gives 0.25.
  progress_->setFraction(job->total > 0 ? double(job->done) / double(job->total) : 0);
  setText(*progressLines_, count(job->done) + " / " + count(job->total) + " lines");
  // This is the time since the start, with pauses included: 95500 ms is passed on as 95.5 seconds.
  setText(*progressClock_, widgets::clock(double(job->startedAt.msecsTo(now)) / 1000.0));
  const JobState& state = job->state;
  if (state.kind == JobStateKind::pausedOnError) {
    // After a rejected line neither Pause nor Resume is offered; the note sends the user to STOP
    // instead.
    pauseResume_->setVisible(false);
    held_->setVisible(true);
    held_->set(widgets::Icon::StopSign,
               "Line " + count(state.line) + " was rejected: " +
                   QString::fromStdString(grbl::Describe(grbl::errorTexts, state.code)) +
                   ". The head is held — press STOP.",
               widgets::problem);
  } else {
    held_->setVisible(false);
    pauseResume_->setVisible(true);
    if (state.kind == JobStateKind::paused)
      pauseResume_->set("Resume", {widgets::Icon::Play, widgets::Icon::None, true, false},
                        [this] { machine_.resume(); });
    else
      pauseResume_->set("Pause", {widgets::Icon::Pause, widgets::Icon::None, false, false},
                        [this] { machine_.pause(); });
  }
}

// isVisible() is also false when a parent is hidden, so a card on a page not being shown opens no
// dialog and the sentence is dropped.
void JobCard::problem(const std::optional<QString>& sentence) {
  if (isVisible()) widgets::showProblem(this, sentence);
}

// The first callback brackets the work: true shows the spinner, false brings back the file or the
// open button. The second brings the failure's sentence; none shows nothing.
void JobCard::open() {
  job_placement::openGCode(
      state_, chooser_,
      [this, alive = alive_](bool busy) {
        if (!*alive) return;
        opening_ = busy;
        refresh();
      },
      [this, alive = alive_](std::optional<std::string> sentence) {
        if (!*alive || !sentence) return;
        problem(QString::fromStdString(*sentence));
      },
      engine_);
}

// Every return calls `done` once, since the framing control waits for it to stop showing that it
// runs. It gets none when the frame started or no job is pending, else the sentence to show.
void JobCard::frame(std::function<void(std::optional<QString>)> done) {
  const auto& job = state_.pendingJob();
  if (!job) return done(std::nullopt);
  LaserController& laser = state_.laser();
  std::optional<std::vector<std::string>> lines;
  bool clipped = false;
  try {
    // A laser that never reported $30 frames at the current profile's full
    // power, not at a guess.
    clippedFrame_.reset();
    // The earlier clipping is forgotten before the new lines are worked out, so a frame that then
    // fails does not leave the old note standing.
    frameNote_->hide();
    // The stored power is a percentage and is passed as a fraction: 2 becomes 0.02 of full power.
    // `clipped` is filled in by the call and used only after the job has started.
    lines = job_file::frameLines(state_.engine(), *job, machine_.bedSize(), state_.frameOutline(),
                                 laser.laserPosition(), state_.frameSpeed(), laser.fullPowerS(),
                                 state_.framePower() / 100.0, &clipped);
  } catch (const EngineError& failure) {
    return done(QString::fromStdString(failure.error));
  }
  // No lines, or an empty list, is reported as an unknown head position and never sent as an empty
  // job.
  if (!lines || lines->empty()) return done(QStringLiteral("Morv doesn't know where the laser is yet."));
  try {
    machine_.startJob("Frame", *lines);
  } catch (const CommandError& refusal) {
    return done(refusal.isBusy() ? QStringLiteral("The laser isn't ready to frame.") : QString::fromUtf8(refusal.what()));
  }
  // Recorded only after startJob() accepted the frame, so a refused one leaves no note. refresh()
  // compares this value with the pending job later.
  if (clipped) clippedFrame_ = job_file::framedJob(*job);
  frameNote_->setVisible(clipped);
  done(std::nullopt);
}

// Nothing is sent until the dialog is answered with yes; any other answer leaves the pending job
// as it was.
void JobCard::confirmStart() {
  QFuture<bool> answer = widgets::confirm(
      this, "Run this job directly from this computer?",
      "This computer sends the job to the laser as it runs. Keep Morv open, this computer awake and on Wi-Fi until "
      "it finishes — if this computer sleeps, Morv quits or Wi-Fi drops, the laser stops part-way through.",
      "Start burn");
  widgets::whenAnswered(this, answer, [this](bool chosen) {
    if (chosen) start();
  });
}

void JobCard::start() {
  const auto& job = state_.pendingJob();
  // The dialog may have been open for a while, so the pending job and the hold are checked again
  // instead of relying on what was true at the tap.
  if (!job) return;
  if (laserHeld()) return problem(QString::fromUtf8(job_file::laserHeldDirect));
  job_file::readyAt(
      this, *job, state_.laser().laserPosition(),
      [this, alive = alive_](Outcome<std::optional<PendingJob>> outcome) {
        if (!*alive) return;
        // The outcome has two levels. No outer value is a failure with its own sentence; an outer
        // value holding none means the head's position is unknown; otherwise it holds the job to
        // send.
        if (!outcome.value) return problem(QString::fromStdString(outcome.problem));
        if (!*outcome.value)
          return problem(QStringLiteral("Morv doesn't know where the laser is yet, so it can't place the job there."));
        try {
          // The lines sent are those of the outcome, not of the pending job, because readyAt was
          // given the head's position to place them.
          machine_.startJob((*outcome.value)->name, (*outcome.value)->lines);
        } catch (const CommandError& refusal) {
          problem(refusal.isBusy() ? QStringLiteral("The laser isn't ready for a job.")
                                   : QString::fromUtf8(refusal.what()));
        }
      },
      engine_);
}

// isHidden() tells whether the widget itself was hidden, not whether it is on screen, so these
// accessors also work while the card's window is not shown. Since it ignores a hidden parent, the
// enclosing box is tested too.
QString JobCard::laserHeldNote() const {
  return pendingBox_->isHidden() || laserHeld_->isHidden() ? QString() : laserHeld_->text();
}
QString JobCard::frameNote() const { return frameNote_->isHidden() ? QString() : frameNote_->text(); }
QString JobCard::pendingName() const { return pendingBox_->isHidden() ? QString() : pendingName_->text(); }
QString JobCard::pendingLines() const { return pendingBox_->isHidden() ? QString() : pendingLines_->text(); }
bool JobCard::showsConstantPowerNote() const { return !pendingBox_->isHidden() && !constantPower_->isHidden(); }
bool JobCard::showsOpenButton() const { return !open_->isHidden(); }
QString JobCard::activeName() const { return activeBox_->isHidden() ? QString() : activeName_->text(); }
// This and progressText() do not test the active box, so after a job they still give the last
// values shown.
double JobCard::shownFraction() const { return progress_->shownFraction(); }
QString JobCard::progressText() const { return progressLines_->text() + " " + progressClock_->text(); }
// Worked out from the job's state, not read from the button, by the same rule that refreshActive()
// uses. It is empty after a rejected line, when the button is hidden.
QString JobCard::activeButtonLabel() const {
  if (activeBox_->isHidden() || pauseResume_->isHidden()) return {};
  return machine_.job() && machine_.job()->state.kind == JobStateKind::paused ? "Resume" : "Pause";
}
QString JobCard::heldNote() const { return activeBox_->isHidden() || held_->isHidden() ? QString() : held_->text(); }
QString JobCard::finishedText() const { return finished_->isHidden() ? QString() : finished_->text(); }
// Reads back the palette role that setColour() writes, so the two must keep using the same one.
QColor JobCard::finishedColour() const { return finished_->palette().color(QPalette::WindowText); }
