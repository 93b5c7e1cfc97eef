/*
 * Shows and steers a laser that is run through a bridge: a STOP button, cards for the job, status
 * and jogging, and a pane with camera and bridge details, all around one BridgeController. The
 * controller's changed signal passes through a Coalescer to a refresh(), which reads the
 * controller afresh and rewrites the widgets; the functions in bridge_view turn its values into
 * words and colours. User actions go the other way, through the controller's perform, run and
 * refresh, and their answers come back in callbacks that first check the widget still exists.
 * BridgeView builds the cards for its controller and starts and stops the polling.
 */
#include "app/laser/screens/bridge_view.hpp"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "app/base/engine.hpp"
#include "app/base/theme.hpp"
#include "app/laser/bridge/bridge_host.hpp"
#include "app/laser/bridge/camera_feed.hpp"
#include "app/laser/link/job_file.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/camera_view.hpp"
#include "app/laser/screens/frame_buttons.hpp"
#include "app/laser/screens/job_card.hpp"
#include "app/laser/screens/job_placement_note.hpp"
#include "app/laser/screens/jog_card.hpp"
#include "app/laser/screens/machine_view.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/hover_tip.hpp"
#include "app/widgets/laser_screen.hpp"

namespace {

using widgets::Icon;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A job's name: a long one is cut in the middle, never widening the card.
QLabel* nameLabel(QWidget* parent, const char* name) {
  auto* label = new widgets::MiddleElidedLabel(parent);
  label->setFont(widgets::kitFont(15, QFont::DemiBold));
  label->setObjectName(name);
  return label;
}

// Wraps by default, so labels whose text must stay on one line, such as running figures, switch
// that off afterwards. Without a colour the label keeps the one it inherits.
QLabel* text(const QString& content, double points, QFont::Weight weight, std::optional<QColor> colour,
             QWidget* parent, const char* name = nullptr) {
  auto* label = new QLabel(content, parent);
  label->setFont(widgets::kitFont(points, weight));
  label->setWordWrap(true);
  if (colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *colour);
    label->setPalette(palette);
  }
  if (name) label->setObjectName(name);
  return label;
}

void setColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// Figures of equal width, so running numbers don't jitter. Qt 6.4 cannot ask
// for the "tnum" feature; the application's face has equal-width figures.
QFont tabular(double points, QFont::Weight weight) { return widgets::kitFont(points, weight); }

// Null without a controller or before the bridge's first status, so callers can pass their member
// pointer unchecked. The result points into the controller's status: look it up again for each use
// rather than keep it.
const BridgeMachine* machineOf(const BridgeController* controller) {
  return controller && controller->status() ? &controller->status()->machine : nullptr;
}

// Null also when the bridge has a status but no machine details yet, so a laser can be known here
// without its bed or power scale.
const MachineInfo* infoOf(const BridgeController* controller) {
  const BridgeMachine* machine = machineOf(controller);
  return machine && machine->machine ? &*machine->machine : nullptr;
}

}  // namespace

// ---- display rules

namespace bridge_view {

QColor dotColour(const BridgeController& controller) {
  const BridgeMachine* machine = machineOf(&controller);
  // Grey covers every case where the laser's present state isn't known: a silent bridge, no laser
  // connected, or no report from it.
  if (!controller.online() || !machine || !machine->connected || !machine->status) return grey;
  const std::string& state = machine->status->state;
  // States are matched by their beginning because GRBL adds a sub-state to some: "Hold:0" and
  // "Door:1" must count as Hold and Door. What is left over, such as "Run" or "Jog", comes out
  // blue.
  if (state.starts_with("Alarm") || state.starts_with("Door")) return widgets::problem;
  if (state.starts_with("Hold")) return yellow;
  if (state == "Idle") return widgets::success;
  return blue;
}

QString stateText(const BridgeController& controller) {
  // Goes from knowing least to knowing most: no status at all, then a status that is out of date,
  // then a bridge without its laser, and last the laser's own state. Swapping the first two would
  // claim an unknown state before the bridge was ever read.
  const BridgeMachine* machine = machineOf(&controller);
  if (!machine) return "Connecting to the bridge…";
  // Its last answer may be long out of date: the laser may have stopped, or
  // be running still.
  if (!controller.online()) return "State not known";
  if (!machine->connected) return "The bridge can't see the laser";
  return machine->status ? qt(machine->status->label()) : QString("Connected");
}

QString jobStateLabel(BridgeJobState state) {
  switch (state) {
    case BridgeJobState::running: return "Running";
    case BridgeJobState::paused: return "Paused";
    case BridgeJobState::pausedOnError: return "Held after an error";
    case BridgeJobState::completed: return "Finished";
    case BridgeJobState::stopped: return "Stopped";
    case BridgeJobState::alarmed: return "Ended by an alarm";
    case BridgeJobState::interrupted: return "Interrupted";
    case BridgeJobState::unknown: break;
  }
  return "Unknown";
}

Finished finishedLine(const BridgeJob& job) {
  const QString name = qt(job.name);
  if (job.state == BridgeJobState::completed) {
    QString line = name + " finished";
    // Without an end time the line just says the job finished.
    if (job.endedAt) {
      const double seconds = std::chrono::duration<double>(*job.endedAt - job.startedAt).count();
      line += " in " + widgets::clock(seconds);
    }
    return {line, widgets::success, name};
  }
  if (job.state == BridgeJobState::stopped) {
    QString line = name + " stopped at line " + theme::grouped(job.done) + " of " + theme::grouped(job.total);
    // What the bridge learnt after the stop ("…; the laser lost its position…").
    if (job.message) {
      // The part before the first "; " repeats that the job was stopped, so it is dropped:
      // "stopped; the laser lost its position" adds " — the laser lost its position". The + 2
      // skips the separator itself. A message without one adds nothing.
      const auto told = job.message->find("; ");
      if (told != std::string::npos) line += QString::fromUtf8(" — ") + qt(job.message->substr(told + 2));
    }
    return {line, grey, name};
  }
  // Every other state lands here, for example "cube.nc: ended by an alarm", followed by the whole
  // message if there is one.
  QString line = name + ": " + jobStateLabel(job.state).toLower();
  if (job.message) line += QString::fromUtf8(" — ") + qt(*job.message);
  return {line, widgets::warning, name};
}

Finished unseenEndLine(const UnseenJobEnd& lost) {
  const QString name = qt(lost.job.name);
  // If another job has run since, the bridge no longer tells how far this one got, so no line
  // count is given.
  if (lost.why == UnseenJobEnd::Why::anotherJobSince)
    return {name + QString::fromUtf8(": its end wasn't seen — the bridge has run another job since."),
            widgets::warning, name};
  return {name + " was cut off at line " + theme::grouped(lost.job.done) + " of " + theme::grouped(lost.job.total) +
              QString::fromUtf8(" — the bridge restarted."),
          widgets::warning, name};
}

namespace {
// This computer's bridge started again and not yet read by its host: it is
// coming back, also when the screen's own read got there first.
bool comingBack(const BridgeHost& host) {
  return host.state() == HostState::starting || (host.state() == HostState::running && !host.status());
}
}  // namespace

std::optional<QString> bridgeProblem(const BridgeController& controller, const BridgeHost& host) {
  // Comes before the error check: while this computer's bridge is starting, an error left from
  // before is not worth showing, and the start is told even without an error.
  if (controller.isLocal() && comingBack(host)) return QStringLiteral("Starting Morv Bridge…");
  if (!controller.error()) return std::nullopt;
  if (controller.isLocal()) {
    // For a local bridge the host knows why it doesn't answer, so its state takes precedence over
    // the controller's connection error. That error is used once the host is running and has read
    // its bridge, and for bridges elsewhere.
    const HostState state = host.state();
    if (state == HostState::restarting || state == HostState::missing)
      return theme::sentence(qt(host.message().value_or("Morv Bridge stopped.")));
    // Nothing is starting while the host is off: saying so would have the
    // user wait for a bridge that never comes.
    if (state == HostState::off) return QStringLiteral("Morv Bridge is off.");
    if (state == HostState::starting || !host.status()) return QStringLiteral("Starting Morv Bridge…");
  }
  return qt(*controller.error());
}

int percent(const BridgeJob& job) {
  // A job without lines would otherwise divide by zero.
  if (job.total == 0) return 0;
  const double value = double(job.done) / double(job.total) * 100;
  // Rounded down, so 100 appears only when the lines are done: 999 of 1,000 is 99.9 and shows as
  // 99. The clamp keeps odd counts from a bridge within what an int can hold.
  return int(std::clamp(std::floor(value), -1e9, 1e9));
}

QString linesDone(const BridgeJob& job) { return theme::grouped(job.done) + " / " + theme::grouped(job.total) + " lines"; }

double fullPower(const BridgeController& controller, const AppState& state) {
  const MachineInfo* info = infoOf(&controller);
  // The power scale the laser reports wins, then the one in the user's profile, then 1000. Zero or
  // negative values are passed over in both places, as no power could be worked out from them.
  if (info && info->maxPower && *info->maxPower > 0) return *info->maxPower;
  const Json& profile = state.profile();
  const auto found = profile.find("maxPower");
  if (found != profile.end() && found->is_number() && found->get<double>() > 0) return found->get<double>();
  return 1000;
}

}  // namespace bridge_view

// ---- STOP

BridgeStopButton::BridgeStopButton(BridgeController& controller, QWidget* parent)
    : widgets::BigButton("STOP", StopButton::look(), {}, parent),
      controller_(&controller) {
  setObjectName("bridgeStop");
  setToolTip("Holds the head, then resets the laser — whoever is controlling it");
  tip_ = new widgets::HoverTip(*this, std::chrono::seconds(1));
  // The constructor gave the button no action; this call installs press().
  showState();
}

void BridgeStopButton::showState() {
  const Look look = StopButton::look();
  // While a stop is on its way the button has no action and says so; the answer's callback in
  // press() brings STOP back.
  if (stopping_) set("Stopping…", look, {});
  else set("STOP", look, [this] { press(); });
}

void BridgeStopButton::press() {
  // Checked here too, so a second press during a stop sends nothing.
  if (!controller_ || stopping_) return;
  stopping_ = true;
  showState();
  // A bridge known to be silent is told of at once; the stop goes all the
  // same, in case it reaches the laser.
  const bool silent = !controller_->online();
  if (silent) widgets::showProblem(this, QString::fromUtf8(bridge_view::stopUnanswered), bridge_view::stopUnansweredTitle);
  // The answer can come after the screen has gone, and the callback then finds a null pointer.
  QPointer<BridgeStopButton> self(this);
  controller_->perform(
      [](BridgeClient& client, auto finished) {
        client.stop([finished](BridgeResult<BridgeDone> result) { finished(result.error); });
      },
      [self, silent](std::optional<std::string> sentence) {
        if (!self) return;
        self->stopping_ = false;
        self->showState();
        // Without an answer the stop may never have reached the laser.
        if (sentence && (*sentence == bridge_sentence::timedOut || *sentence == bridge_sentence::unreachable)) {
          // Told already when the bridge was silent at the press, so the same dialog isn't shown
          // twice.
          if (!silent)
            widgets::showProblem(self, QString::fromUtf8(bridge_view::stopUnanswered), bridge_view::stopUnansweredTitle);
          return;
        }
        // The bridge did answer here, with a refusal or a failure of its own, and its sentence is
        // shown as it stands. No sentence means the stop worked.
        if (sentence) widgets::showProblem(self, qt(*sentence));
      });
}

// ---- status card

BridgeStatusCard::BridgeStatusCard(BridgeController& controller, QWidget* parent)
    : widgets::LaserCard({}, parent), controller_(&controller), coalescer_([this] { refresh(); }) {
  setObjectName("bridgeStatusCard");
  // Requests go through the coalescer rather than straight to refresh().
  connect(&controller, &BridgeController::changed, &coalescer_, &Coalescer::request);
  column()->setSpacing(10);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  dot_ = new StatusDot(bridge_view::grey, this);
  dot_->setObjectName("statusDot");
  first->addWidget(dot_, 0, Qt::AlignVCenter);
  state_ = text({}, 17, QFont::DemiBold, {}, this, "bridgeState");
  first->addWidget(state_, 1);
  offline_ = new widgets::IconLabel("Bridge not answering", Icon::WifiWarning, widgets::warning, 12, QFont::DemiBold, this);
  offline_->setObjectName("notAnswering");
  first->addWidget(offline_, 0, Qt::AlignVCenter);
  column()->addLayout(first);

  auto* axes = new QHBoxLayout;
  axes->setSpacing(24);
  x_ = new AxisReadout("X", this);
  x_->setObjectName("axisX");
  axes->addWidget(x_);
  y_ = new AxisReadout("Y", this);
  y_->setObjectName("axisY");
  axes->addWidget(y_);
  axes->addStretch(1);
  column()->addLayout(axes);

  bed_ = text({}, 12, QFont::Normal, widgets::secondaryText, this, "bedLine");
  column()->addWidget(bed_);
  laserMode_ = new widgets::Note(Icon::Warning,
                                 "Laser mode is off ($32=0): GRBL keeps the laser on during travel moves.",
                                 widgets::problem, this);
  laserMode_->setObjectName("laserModeOff");
  column()->addWidget(laserMode_);
  passthrough_ = new widgets::Note(Icon::People,
                                   "LightBurn (or Morv in direct mode) is using the laser through the bridge. Jobs "
                                   "from here wait until it disconnects.",
                                   widgets::warning, this);
  passthrough_->setObjectName("passthroughNote");
  column()->addWidget(passthrough_);
  // Fills the card at once from what the controller already knows, without waiting for its next
  // change.
  refresh();
}

void BridgeStatusCard::refresh() {
  if (!controller_) return;
  const BridgeController& controller = *controller_;
  dotColour_ = bridge_view::dotColour(controller);
  dot_->setColour(dotColour_);
  state_->setText(bridge_view::stateText(controller));
  offline_->setVisible(!controller.online());

  const BridgeMachine* machine = machineOf(&controller);
  // A named empty vector, so that the reference below has something to bind to without copying.
  // Its size of 0 then leaves both axes without a value.
  const std::vector<double> none;
  const std::vector<double>& position = machine && machine->status ? machine->status->wpos : none;
  // Each axis checks the length for itself: a report with a single number sets X and leaves Y
  // blank.
  x_->setValue(position.size() > 0 ? std::optional(position[0]) : std::nullopt);
  y_->setValue(position.size() > 1 ? std::optional(position[1]) : std::nullopt);

  const MachineInfo* info = infoOf(&controller);
  const auto bed = info ? info->bedSize() : std::nullopt;
  bed_->setVisible(bool(bed));
  // The power scale rides on the bed line, so it is not shown on its own when the bed size is
  // unknown.
  if (bed) {
    QString line = "Bed " + theme::fmt(bed->first) + QString::fromUtf8(" × ") + theme::fmt(bed->second) + " mm";
    if (info->maxPower) line += QString::fromUtf8(" · power scale 0–") + theme::fmt(*info->maxPower);
    bed_->setText(line);
  }
  // Only a laser that reports the mode as off gets the warning; while the setting is unknown the
  // note stays hidden.
  laserMode_->setVisible(info && info->laserMode && !*info->laserMode);
  passthrough_->setVisible(machine && machine->isPassthroughBusy());
}

// ---- information card

namespace {
// These labels are both the words on the card and the keys of rows_, in the order shown from top
// to bottom. setRow() looks them up with at(), which throws for an unknown key, so a label changed
// here must change in refresh() and in any caller of row() too.
const char* const infoRows[] = {"Bridge", "Address", "Shared with iPads", "Version", "Laser", "Port",
                                "Max speed", "Acceleration", "Homing", "In control", "Watching"};
}  // namespace

BridgeInfoCard::BridgeInfoCard(AppState& state, BridgeController& controller, QWidget* parent)
    : widgets::LaserCard({}, parent), state_(state), controller_(&controller), coalescer_([this] { refresh(); }) {
  setObjectName("bridgeInfoCard");
  connect(&controller, &BridgeController::changed, &coalescer_, &Coalescer::request);
  // The "Shared with iPads" row comes from the preferences rather than from the bridge, so the
  // application's state is listened to as well.
  connect(&state, &AppState::changed, &coalescer_, &Coalescer::request);
  // This computer's bridge coming back is told as its host starts it, not
  // at the screen's next poll. Once the host reads it, the screen reads it
  // at once too (BridgeView asks): the row waits for that answer rather than
  // show the error from before the restart meanwhile.
  if (controller.isLocal()) {
    connect(&state.laser().host(), &BridgeHost::changed, this, [this] {
      const BridgeHost& host = state_.laser().host();
      if (controller_ && !controller_->online() && host.state() == HostState::running && host.status()) return;
      coalescer_.request();
    });
  }
  column()->setSpacing(0);
  column()->addWidget(widgets::cardTitle("Morv Bridge", this));
  for (const char* label : infoRows) {
    // Label and value share one widget, so that hiding the row takes both away along with their
    // margin.
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 10, 0, 0);
    line->setSpacing(12);
    line->addWidget(text(label, 16, QFont::Normal, {}, row));
    auto* value = text({}, 16, QFont::Normal, widgets::secondaryText, row);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(value, 1);
    column()->addWidget(row);
    rows_[label] = {row, value};
    order_.append(label);
  }
  column()->addSpacing(10);
  error_ = new widgets::IconLabel({}, Icon::WifiWarning, widgets::warning, 12, QFont::Normal, this);
  error_->setObjectName("bridgeError");
  column()->addWidget(error_);
  column()->addSpacing(10);
  auto* web = new widgets::LinkText(
      "Open the bridge's web page",
      [this] {
        // The address is read at the click, not when the card is built.
        if (controller_) platform::openLink(state_.platform(), this, controller_->client().baseAddress());
      },
      Icon::Compass, 16, this);
  web->setObjectName("openWebPage");
  column()->addWidget(web, 0, Qt::AlignLeft);
  column()->addSpacing(6);
  auto* guide = new widgets::LinkText(
      QString("Set-up guide on ") + camera_view::siteName,
      [this] { platform::openLink(state_.platform(), this, std::string(camera_view::siteAddress) + "/setup/"); }, Icon::Question, 16,
      this);
  guide->setObjectName("setupGuide");
  column()->addWidget(guide, 0, Qt::AlignLeft);
  column()->addSpacing(10);
  footnote_ = text({}, 12, QFont::Normal, widgets::secondaryText, this, "bridgeFootnote");
  column()->addWidget(footnote_);
  refresh();
}

void BridgeInfoCard::setRow(const QString& label, std::optional<QString> value) {
  auto& [row, shown] = rows_.at(label);
  // No value hides the row but leaves the old text in its label, which is why row() asks whether
  // the row is hidden before it reads.
  row->setVisible(bool(value));
  if (value) shown->setText(*value);
}

std::optional<QString> BridgeInfoCard::row(const QString& label) const {
  const auto found = rows_.find(label);
  // isHidden tells whether the row itself was hidden. isVisible would also be false for every row
  // while the card's window isn't on screen.
  if (found == rows_.end() || found->second.first->isHidden()) return std::nullopt;
  return found->second.second->text();
}

std::optional<QString> BridgeInfoCard::problem() const { return problem_; }

QStringList BridgeInfoCard::rows() const {
  QStringList shown;
  // order_ keeps the order of infoRows, which the lookup table isn't relied on for.
  for (const QString& label : order_)
    if (row(label)) shown.append(label);
  return shown;
}

void BridgeInfoCard::refresh() {
  if (!controller_) return;
  const BridgeController& controller = *controller_;
  const auto& status = controller.status();
  const BridgeMachine* machine = machineOf(&controller);
  const MachineInfo* info = infoOf(&controller);
  const QString address = qt(controller.host()) + ":" + QString::number(controller.port());
  setRow("Bridge", qt(controller.bridgeName()));
  setRow("Address", controller.isLocal() ? "This computer (" + address + ")" : address);
  std::optional<QString> shared;
  // Sharing counts as on until the user has chosen. For a bridge elsewhere this computer has no
  // say, so the value stays empty and the row is hidden.
  if (controller.isLocal()) shared = state_.prefs().truth("usb.share").value_or(true) ? "On" : "Off";
  setRow("Shared with iPads", shared);
  setRow("Version", status ? std::optional(qt(status->bridge.version)) : std::nullopt);
  // Stays empty, and the row hidden, until the bridge has sent a status; "Not connected" is a real
  // answer from the bridge, not a lack of one.
  std::optional<QString> laser;
  if (machine)
    laser = !machine->connected ? QString("Not connected") : machine->banner ? qt(*machine->banner) : QString("Connected");
  setRow("Laser", laser);
  std::optional<QString> port;
  if (machine && machine->port) {
    port = qt(*machine->port);
    // The speed is added only to a known port, for example "/dev/ttyUSB0 at 115200".
    if (machine->baud) *port += " at " + QString::number(*machine->baud);
  }
  setRow("Port", port);
  setRow("Max speed", info && info->maxRate ? std::optional(theme::fmt(*info->maxRate) + " mm/min") : std::nullopt);
  setRow("Acceleration", info && info->acceleration
                             ? std::optional(theme::fmt(*info->acceleration) + QString::fromUtf8(" mm/s²"))
                             : std::nullopt);
  setRow("Homing", info && info->homing ? std::optional<QString>(*info->homing ? "On" : "Off") : std::nullopt);
  // Any controller name other than "job" or "passthrough" reads as "Nobody".
  std::optional<QString> control;
  if (machine)
    control = machine->controller == "job"           ? "A job on the bridge"
              : machine->controller == "passthrough" ? "LightBurn or a direct connection"
                                                     : "Nobody";
  setRow("In control", control);
  // With nobody watching the row is hidden instead of showing 0.
  setRow("Watching", machine && machine->watchers > 0 ? std::optional(QString::number(machine->watchers)) : std::nullopt);

  const std::optional<QString> problem = bridge_view::bridgeProblem(controller, state_.laser().host());
  // Kept so that problem() returns what the card shows, not a newer answer.
  problem_ = problem;
  error_->setVisible(bool(problem));
  if (problem) error_->set(*problem, Icon::WifiWarning, widgets::warning, 12, QFont::Normal);
  footnote_->setText(controller.isLocal()
                         ? "Morv runs this bridge for the laser plugged into this computer. Disconnect to change its "
                           "port, baud rate, name or sharing."
                         : "In job mode the bridge streams the job itself. Morv only sends it and watches, so a "
                           "sleeping computer or a Wi-Fi drop doesn't stop the burn.");
}

// ---- job card

namespace {

// Runs `then` with the answer once the future has one, unless `context` went first.
template <class T, class Then>
void whenDone(QObject* context, QFuture<T> future, Then then) {
  // The watcher belongs to the context and dies with it, so the callback can't run on a destroyed
  // widget.
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)]() mutable {
    watcher->deleteLater();
    // A QFuture<void> has no result to hand over, so the callback is called without an argument.
    if constexpr (std::is_void_v<T>) then();
    else then(watcher->result());
  });
  // Set after the connection is made: a future that has already finished still reports to the
  // callback.
  watcher->setFuture(future);
}

std::optional<BedSize> bridgeBed(const BridgeController* controller) {
  const MachineInfo* info = infoOf(controller);
  const auto bed = info ? info->bedSize() : std::nullopt;
  // Without a reported bed the caller gets nothing rather than a size of zero, which would read as
  // a real and tiny bed.
  if (!bed) return std::nullopt;
  return BedSize{bed->first, bed->second};
}

QString linesText(std::int64_t count) { return theme::grouped(count) + " lines"; }

std::optional<PlacementPoint> placementPoint(const std::optional<job_file::Position>& position) {
  if (!position) return std::nullopt;
  return PlacementPoint{position->first, position->second};
}

// None while the bridge has not reported its bed.
std::optional<PlacementBed> placementBed(const BridgeController* controller) {
  const auto bed = bridgeBed(controller);
  if (!bed) return std::nullopt;
  return PlacementBed{bed->width, bed->height};
}

}  // namespace

BridgeJobCard::BridgeJobCard(AppState& state, BridgeController& controller, QWidget* parent)
    : widgets::LaserCard({}, parent), state_(state), controller_(&controller), coalescer_([this] { refresh(); }) {
  setObjectName("bridgeJobCard");
  connect(&controller, &BridgeController::changed, &coalescer_, &Coalescer::request);
  // The pending file lives in the application's state, so opening or replacing one must refresh
  // the card as well as news from the bridge.
  connect(&state, &AppState::changed, &coalescer_, &Coalescer::request);
  column()->setSpacing(12);
  title_ = new JobCardTitle(false, this);
  column()->addWidget(title_);
  finished_ = new widgets::NamedLine(this);
  finished_->setFont(widgets::kitFont(12));
  finished_->setObjectName("jobFinished");
  column()->addWidget(finished_);
  body_ = new KeyedSection(this);
  column()->addWidget(body_);
  refresh();
}

bool BridgeJobCard::canStart() const {
  const BridgeMachine* machine = machineOf(controller_);
  // The start button and framing both depend on this. The bridge must be free of another request
  // and in control of nothing, with the laser connected and not on hold; restReason() adds that
  // the bridge answers and no stop is under way.
  return controller_ && !controller_->busy() && machine && machine->connected && machine->controller == "none" &&
         !laserHeld() && !restReason();
}

bool BridgeJobCard::laserHeld() const {
  // A hold during an active job is that job's pause and has its own Resume button, so it doesn't
  // count here. What remains is a laser held by something else, where a new job would not move.
  const BridgeMachine* machine = machineOf(controller_);
  // A stop brakes through a hold of its own before the reset.
  return machine && machine->connected && machine->status && machine->status->state.starts_with("Hold") &&
         !(machine->job && machine->job->isActive()) && !machine->stopping;
}

std::optional<QString> BridgeJobCard::restReason() const {
  // Before the first status there is nothing to explain; canStart() already refuses for want of a
  // machine.
  if (!controller_ || !machineOf(controller_)) return std::nullopt;
  // An upload to a bridge that isn't answering waits in its socket and may
  // start the job whenever it wakes, long after Morv said it failed.
  if (!controller_->online()) return QString::fromUtf8(bridge_view::notAnswering);
  const BridgeMachine& machine = *machineOf(controller_);
  // A bridge that answers gives one reason to wait: a stop that isn't over. The wording then
  // depends on whether the laser has reacted to it.
  if (!machine.stopping) return std::nullopt;
  // The bridge's only word of a stop the laser never answered is the one it
  // adds to the job that stop ended.
  const bool unanswered =
      machine.job && machine.job->message && machine.job->message->find("didn't answer") != std::string::npos;
  return QString::fromUtf8(unanswered ? bridge_view::stopNotAnswered : bridge_view::notRestarted);
}

// The key names the body the card needs: while it stays the same the widgets are kept and only
// updated. An active job's start time and name are part of it, so the next job gets a fresh body
// even if it has the same name.
QString BridgeJobCard::bodyKey() const {
  const BridgeMachine* machine = machineOf(controller_);
  const BridgeJob* job = machine && machine->job ? &*machine->job : nullptr;
  // The order is the priority: a job running on the bridge is shown even while a file is being
  // sent or opened here, and a pending file only when nothing else is going on.
  if (job && job->isActive())
    return "active " + QString::number(job->startedAt.time_since_epoch().count()) + " " + qt(job->name);
  if (controller_ && controller_->sendingJob()) return "sending";
  if (opening_) return "opening";
  return state_.pendingJob() ? "pending" : "empty";
}

// Works in two steps: the key picks the body, built by buildBody() when needed, and then the
// matching block below fills that body's widgets. The blocks write through pointers buildBody()
// sets, so the body has to be in place first.
void BridgeJobCard::refresh() {
  if (!controller_) return;
  const QString key = bodyKey();
  const bool active = key.startsWith("active");
  const bool ready = key == "pending";
  // A held laser is no laser ready to burn, whatever else is ready.
  const bool offered = ready && !laserHeld();
  setBorder(offered ? std::optional(widgets::success) : std::nullopt);
  title_->setReady(offered);

  const BridgeMachine* machine = machineOf(controller_);
  // A job that went missing says so in place of whatever the bridge has now.
  const auto& unseen = controller_->unseenJobEnd();
  // A running or departing job leaves no room for talk of an earlier one.
  const bool showFinished = !active && key != "sending" && (unseen || (machine && machine->job));
  finished_->setVisible(showFinished);
  if (showFinished) {
    // With no unseen end, showFinished can be true only if the bridge has a job, so machine and
    // job are present here.
    const auto line = unseen ? bridge_view::unseenEndLine(*unseen) : bridge_view::finishedLine(*machine->job);
    finished_->setLine(line.text, line.name);
    setColour(finished_, line.colour);
  }

  if (QWidget* shown = body_->show(key, [this, &key](QWidget* parent) { return buildBody(key, parent); }))
    shown->show();
  if (active) updateActive();
  // The name is set here because buildBody() makes the sending spinner without a label.
  if (key == "sending" && spinner_) {
    const QString name = qt(*controller_->sendingJob());
    spinner_->setLabel("Sending " + name + " to the bridge…", name);
  }
  if (ready && state_.pendingJob()) {
    const PendingJob& job = *state_.pendingJob();
    pending_.name->setText(qt(job.name));
    pending_.lines->setText(linesText(std::int64_t(job.lines.size())));
    // Set anew on every refresh: where the job will land depends on the laser's position and the
    // bed, and both can change while the file waits.
    pending_.placement->set(job, placementPoint(state_.laser().laserPosition()), placementBed(controller_));
    pending_.constantPower->setVisible(job.usesConstantPower);
    pending_.held->setVisible(laserHeld());
    const std::optional<QString> rest = restReason();
    pending_.rest->setVisible(bool(rest));
    if (rest)
      pending_.rest->set(controller_->online() ? Icon::StopSign : Icon::WifiWarning, *rest, widgets::warning);
    // The note belongs to one job as it was framed. When another file is pending, or this one no
    // longer matches what was framed, the comparison fails and the note goes away.
    pending_.frameNote->setVisible(clippedFrame_ == job_file::framedJob(job));
    const bool startable = canStart();
    // No action is given while the job can't start. confirmStart() asks first, and start() checks
    // again after that.
    pending_.start->setAction(startable ? std::function<void()>([this] { confirmStart(); }) : nullptr);
    // Framing needs everything starting does, and also the job's bounds to trace.
    const bool frameable = startable && !job.bounds.is_null();
    // The button is told only when the value changes, with frameEnabled as the memory. buildBody()
    // clears that along with the button it belongs to.
    if (pending_.frameEnabled != frameable) pending_.frame->setEnabledFraming(frameable);
    pending_.frameEnabled = frameable;
  }
}

QWidget* BridgeJobCard::buildBody(const QString& key, QWidget* parent) {
  // These point at widgets of the body being replaced. Clearing them first lets the null checks in
  // updateActive() and refresh() tell which body is in place.
  active_ = {};
  pending_ = {};
  spinner_ = nullptr;
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (key.startsWith("active")) {
    auto* top = new QHBoxLayout;
    active_.name = nameLabel(box, "jobName");
    top->addWidget(active_.name, 1);
    active_.percent = text({}, 17, QFont::DemiBold, {}, box, "jobPercent");
    active_.percent->setFont(tabular(17, QFont::DemiBold));
    active_.percent->setWordWrap(false);
    top->addWidget(active_.percent);
    column->addLayout(top);
    active_.bar = new widgets::ProgressBar(0, box);
    column->addWidget(active_.bar);
    // Calls updateActive() each second, so the elapsed time runs on between the bridge's answers.
    // Lines and times sit inside this widget's own layout.
    active_.times = new widgets::EverySecond({}, box);
    auto* timesRow = new QWidget(active_.times);
    auto* times = new QHBoxLayout(timesRow);
    times->setContentsMargins(0, 0, 0, 0);
    active_.lines = text({}, 12, QFont::Normal, widgets::secondaryText, timesRow, "jobLines");
    active_.lines->setFont(tabular(12, QFont::Normal));
    active_.lines->setWordWrap(false);
    times->addWidget(active_.lines);
    times->addStretch(1);
    active_.clock = text({}, 12, QFont::Normal, widgets::secondaryText, timesRow, "jobTimes");
    active_.clock->setFont(tabular(12, QFont::Normal));
    active_.clock->setWordWrap(false);
    times->addWidget(active_.clock);
    active_.times->layout()->addWidget(timesRow);
    active_.times->setBuilder([this](widgets::EverySecond&, const QDateTime&) { updateActive(); });
    column->addWidget(active_.times);
    active_.state = text({}, 12, QFont::DemiBold, {}, box, "jobState");
    column->addWidget(active_.state);
    active_.message = text({}, 12, QFont::Normal, widgets::problem, box, "jobMessage");
    column->addWidget(active_.message);
    // Made without text or action; updateActive() turns it into Pause or Resume, or hides it.
    active_.pause = new widgets::PillButton({}, {}, {}, box);
    active_.pause->setObjectName("jobPauseResume");
    column->addWidget(active_.pause, 0, Qt::AlignLeft);
    // A local job depends on this computer and on Morv staying open, while one on a separate
    // bridge doesn't, hence two opposite notes.
    const bool local = controller_->isLocal();
    active_.note = new widgets::Note(local ? Icon::Desktop : Icon::Shield,
                                     local ? "Running on this computer — Morv keeps it awake. Leave Morv open until "
                                             "it finishes."
                                           : "Running on the bridge — this computer can sleep.",
                                     widgets::secondaryText, box);
    active_.note->setObjectName("jobNote");
    column->addWidget(active_.note);
  } else if (key == "sending" || key == "opening") {
    spinner_ = new widgets::LabelledSpinner(key == "opening" ? "Opening…" : "", box);
    spinner_->setObjectName(key == "opening" ? "openingSpinner" : "sendingSpinner");
    column->addWidget(spinner_);
  } else if (key == "empty") {
    auto* open = new widgets::PillButton("Open G-code…", {.icon = Icon::Document}, [this] { this->open(); }, box);
    open->setObjectName("openGCode");
    column->addWidget(open, 0, Qt::AlignLeft);
  } else {
    auto* head = new QHBoxLayout;
    pending_.name = nameLabel(box, "pendingName");
    head->addWidget(pending_.name, 1);
    pending_.lines = text({}, 12, QFont::Normal, widgets::secondaryText, box, "pendingLines");
    pending_.lines->setWordWrap(false);
    head->addWidget(pending_.lines);
    column->addLayout(head);
    pending_.placement = new JobPlacementNote(box);
    column->addWidget(pending_.placement);
    pending_.constantPower =
        new widgets::Note(Icon::Flame, "This file uses M3 (constant power). M4 is safer.", widgets::warning, box);
    pending_.constantPower->setObjectName("constantPower");
    column->addWidget(pending_.constantPower);
    pending_.held = new widgets::Note(Icon::Pause, job_file::laserHeld, widgets::warning, box);
    pending_.held->setObjectName("laserHeldNote");
    column->addWidget(pending_.held);
    pending_.rest = new widgets::Note(Icon::WifiWarning, {}, widgets::warning, box);
    pending_.rest->setObjectName("restNote");
    // Hidden until refresh() has a reason to put in it.
    pending_.rest->hide();
    column->addWidget(pending_.rest);
    pending_.start = new StartBurnButton({}, box);
    column->addWidget(pending_.start);
    pending_.frame = new FrameButton(
        state_, [this](std::function<void(std::optional<QString>)> done) { frame(std::move(done)); }, false, box);
    column->addWidget(pending_.frame);
    pending_.frameNote = new widgets::Note(Icon::Warning, job_file::frameClipped, widgets::warning, box);
    pending_.frameNote->setObjectName("frameNote");
    pending_.frameNote->hide();
    column->addWidget(pending_.frameNote);
    auto* other = new widgets::LinkText("Choose another file…", [this] { open(); }, Icon::None, 16, box);
    other->setObjectName("chooseAnother");
    column->addWidget(other, 0, Qt::AlignLeft);
  }
  return box;
}

void BridgeJobCard::updateActive() {
  const BridgeMachine* machine = machineOf(controller_);
  // The clock can tick after the bridge has dropped the job and before refresh() swaps the body,
  // or when another body is in place; nothing is updated then.
  if (!active_.name || !machine || !machine->job) return;
  const BridgeJob& job = *machine->job;
  active_.name->setText(qt(job.name));
  active_.percent->setText(QString::number(bridge_view::percent(job)) + " %");
  // Not rounded like the percentage, and 0 for a job without lines.
  active_.bar->setFraction(job.total > 0 ? double(job.done) / double(job.total) : 0);
  active_.lines->setText(bridge_view::linesDone(job));
  // While the bridge is silent the job may have gone on, ended or died with
  // it: the figures stop at its last answer and the state is not claimed.
  const bool answering = controller_->online();
  // Cut to milliseconds to match answeredAt(). For a job begun at 12:00 whose bridge last answered
  // at 12:05, the clock stays at five minutes elapsed, even at 12:09.
  auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  if (!answering && controller_->answeredAt()) now = *controller_->answeredAt();
  QString times = widgets::clock(std::chrono::duration<double>(now - job.startedAt).count()) + " elapsed";
  // The time left is shown only when the pace so far allows an estimate.
  if (const auto left = controller_->pace().remaining(job)) times += "  · about " + widgets::clock(*left) + " left";
  active_.clock->setText(times);
  if (answering) {
    active_.state->setText(bridge_view::jobStateLabel(job.state));
    setColour(active_.state, job.state == BridgeJobState::running ? widgets::accent : widgets::warning);
  } else {
    active_.state->setText(QString::fromUtf8(bridge_view::stateNotKnown));
    setColour(active_.state, bridge_view::grey);
  }
  active_.message->setVisible(bool(job.message));
  if (job.message) active_.message->setText(qt(*job.message));
  // Where it runs is not known either.
  active_.note->setVisible(answering);
  // Without this the button stays visible but gets no action, so a second request can't start
  // while one is under way, nor any go to a silent bridge.
  const bool idle = !controller_->busy() && answering;
  if (job.state == BridgeJobState::running) {
    active_.pause->set("Pause", {.icon = Icon::Pause}, idle ? std::function<void()>([this] {
      act([](BridgeClient& client, auto finished) {
        client.pause([finished](BridgeResult<BridgeDone> result) { finished(result.error); });
      });
    })
                                                                 : nullptr);
    active_.pause->show();
  } else if (job.state == BridgeJobState::paused) {
    active_.pause->set("Resume", {.icon = Icon::Play, .filled = true}, idle ? std::function<void()>([this] {
      act([](BridgeClient& client, auto finished) {
        client.resume([finished](BridgeResult<BridgeDone> result) { finished(result.error); });
      });
    })
                                                                            : nullptr);
    active_.pause->show();
  } else {
    // States such as pausedOnError get neither button: Resume is offered only after an ordinary
    // pause.
    active_.pause->hide();
  }
}

// Pause and Resume pass through here: the controller runs the action, and the answer is reported
// if the card still exists. The widgets change when the controller next reports a change, not
// here.
void BridgeJobCard::act(BridgeController::Action action) {
  if (!controller_) return;
  QPointer<BridgeJobCard> self(this);
  controller_->perform(std::move(action), [self](std::optional<std::string> sentence) {
    if (self) self->report(std::move(sentence));
  });
}

void BridgeJobCard::report(std::optional<std::string> sentence) {
  // No sentence means success, which needs no dialog.
  if (sentence) widgets::showProblem(this, qt(*sentence));
}

void BridgeJobCard::open() {
  QPointer<BridgeJobCard> self(this);
  job_placement::openGCode(
      state_, job_placement::systemChooser(window()),
      [self](bool busy) {
        if (!self) return;
        // opening_ feeds bodyKey(), so the refresh after it puts up the spinner, and takes it down
        // again when the chooser's work is over.
        self->opening_ = busy;
        self->refresh();
      },
      [self](std::optional<std::string> sentence) {
        if (self) self->report(std::move(sentence));
      });
}

// Traces the job's outline with the laser. The button waits for `done`, so every way out has to
// call it, with a sentence on failure and without one otherwise; returning early without it would
// leave the button framing forever.
void BridgeJobCard::frame(std::function<void(std::optional<QString>)> done) {
  if (!controller_) return done(std::nullopt);
  QPointer<BridgeJobCard> self(this);
  // The button learns the framing is over; the sentence is the card's to show.
  auto finish = [self, done](std::optional<std::string> sentence) {
    done(sentence ? std::optional(qt(*sentence)) : std::nullopt);
    if (self) self->report(std::move(sentence));
  };
  // Asks the bridge first, so that the position and the online check below come from a current
  // answer instead of the last poll.
  controller_->refresh([self, finish] {
    if (!self || !self->controller_) return finish(std::nullopt);
    if (!self->controller_->online()) return finish(self->controller_->error());
    AppState& state = self->state_;
    // The file may have gone while the bridge was being asked; that is no error, so it ends
    // quietly.
    if (!state.pendingJob()) return finish(std::nullopt);
    std::optional<std::vector<std::string>> lines;
    bool clipped = false;
    // A note from an earlier framing must not outlast a new attempt, which may fit the bed or fail
    // before it moves.
    self->clippedFrame_.reset();
    if (self->pending_.frameNote) self->pending_.frameNote->hide();
    try {
      lines = job_file::frameLines(state.engine(), *state.pendingJob(), bridgeBed(self->controller_),
                                   state.frameOutline(), state.laser().laserPosition(), state.frameSpeed(),
                                   bridge_view::fullPower(*self->controller_, state), state.framePower() / 100,
                                   &clipped);
    } catch (const EngineError& error) {
      // The engine couldn't make an outline for this job; its own words go to the user and nothing
      // is sent.
      return finish(error.error);
    }
    if (!lines) return finish("Morv doesn't know where the laser is yet.");
    // Taken before sending, because another file may be pending by the time the bridge answers,
    // and the note must belong to the job that was framed.
    auto framed = job_file::framedJob(*state.pendingJob());
    // The outline goes to the bridge as a job of its own called "Frame", by the same route as a
    // real burn.
    self->controller_->run("Frame", *lines,
                           [self, finish, clipped, framed = std::move(framed)](std::optional<std::string> refused) {
                             // A refused frame never ran, so there is nothing to say about its
                             // being clipped.
                             if (self && !refused && clipped) {
                               self->clippedFrame_ = framed;
                               self->refresh();
                             }
                             finish(std::move(refused));
                           });
  });
}

void BridgeJobCard::confirmStart() {
  const QString message =
      controller_ && controller_->isLocal()
          ? "The whole job goes to Morv Bridge on this computer, which runs it. Morv keeps the computer awake; leave "
            "Morv open until the burn finishes."
          : QString::fromUtf8("The whole job goes to the bridge, and the bridge runs it. You can lock this computer, "
                              "close Morv or walk away — come back any time to check progress or stop it.");
  // The question is answered later, through a future tied to this card: if the card goes first,
  // nothing starts.
  whenDone(this, widgets::confirm(this, "Run this job on the bridge?", message, "Start burn"), [this](bool chosen) {
    if (chosen) start();
  });
}

// Checks everything again, as the laser, the bridge or the pending file can have changed while the
// question was open. The order is: a hold known now, a fresh answer from the bridge, the job made
// ready for the laser's position, and then the sending.
void BridgeJobCard::start() {
  if (!controller_ || !state_.pendingJob()) return;
  if (laserHeld()) return report(job_file::laserHeld);
  QPointer<BridgeJobCard> self(this);
  controller_->refresh([self] {
    if (!self || !self->controller_ || !self->state_.pendingJob()) return;
    // A bridge that didn't answer the check gets no job to wake up with.
    if (!self->controller_->online()) return self->report(self->controller_->error());
    AppState& state = self->state_;
    // Making the job ready is answered in a callback too, so the card and its controller are
    // checked once more inside.
    job_file::readyAt(self, *state.pendingJob(), state.laser().laserPosition(),
                      [self](Outcome<std::optional<PendingJob>> outcome) {
                        if (!self || !self->controller_) return;
                        // Three outcomes: no value is a failure with its problem, an empty value
                        // means the laser's position is unknown, and a job inside is what gets
                        // sent. The outer check must come first, since the inner one reads through
                        // it.
                        if (!outcome.value) return self->report(outcome.problem);
                        if (!*outcome.value)
                          return self->report("Morv doesn't know where the laser is yet, so it can't place the job there.");
                        const PendingJob& ready = **outcome.value;
                        // Sends the lines made ready here, not those of the pending job, which may
                        // still need placing.
                        self->controller_->run(ready.name, ready.lines, [self](std::optional<std::string> sentence) {
                          if (self) self->report(std::move(sentence));
                        });
                      });
  });
}

// ---- the screen

BridgeView::BridgeView(AppState& state, BridgeController& controller, QWidget* parent, LineUp lineUp)
    : QWidget(parent), state_(state), lineUp_(std::move(lineUp)), screen_(new widgets::LaserScreen({}, this)), coalescer_([this] { refresh(); }) {
  setObjectName("bridgeView");
  connect(&state.laser().host(), &BridgeHost::changed, this, &BridgeView::hostChanged);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen_);
  // Goes through the same path as a later change of controller, so the cards are built in one
  // place.
  setController(controller);
}

BridgeView::~BridgeView() {
  // Stops only a polling this view started itself; a view that was never shown has nothing to take
  // back.
  if (polling_ && controller_) controller_->stopPolling();
}

void BridgeView::setController(BridgeController& controller) {
  // The same controller again keeps the cards, with whatever they are in the middle of.
  if (controller_ == &controller) return;
  if (controller_) {
    // The view's own connection must be cut, or the old controller would go on asking for
    // refreshes of a screen that now shows another.
    disconnect(controllerChanged_);
    if (polling_) controller_->stopPolling();
  }
  controller_ = &controller;
  controllerChanged_ = connect(&controller, &BridgeController::changed, &coalescer_, &Coalescer::request);
  // A view already on screen gets no further start from showEvent(), as polling_ is set, so the
  // new controller is started here. Before the first showing it waits.
  if (polling_) controller.startPolling();
  build();
}

void BridgeView::hostChanged() {
  // This computer's bridge answers its host again: the screen reads it now
  // rather than at its next poll, so its words don't go back to the error
  // from before the restart.
  const BridgeHost& host = state_.laser().host();
  if (polling_ && controller_ && controller_->isLocal() && !controller_->online() &&
      host.state() == HostState::running && host.status())
    controller_->refresh();
}

void BridgeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (polling_ || !controller_) return;
  // Set at the first showing and kept from then on: hiding the view doesn't stop the polling, and
  // showing it again doesn't start a second one.
  polling_ = true;
  controller_->startPolling();
}

// Makes new cards for the current controller, because each card is tied to its controller in its
// constructor and has no way to change it.
void BridgeView::build() {
  BridgeController& controller = *controller_;
  stop_ = new BridgeStopButton(controller);
  job_ = new BridgeJobCard(state_, controller);
  status_ = new BridgeStatusCard(controller);
  jog_ = new BridgeJogCard(state_.prefs(), controller);
  screen_->setCards({stop_, job_, status_, jog_});

  auto* pane = new QScrollArea;
  pane->setObjectName("bridgePane");
  pane->setFrameShape(QFrame::NoFrame);
  // The content follows the pane's width and scrolls only downwards, which is why the horizontal
  // bar can be switched off.
  pane->setWidgetResizable(true);
  pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pane->viewport()->setAutoFillBackground(false);
  auto* inside = new QWidget;
  inside->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  camera_ = new BridgeCameraCard(state_, controller.camera(), [this] {
    // Runs at a later click, when the controller may be gone or disposed of, or when no line-up
    // function was given; it does nothing then.
    if (lineUp_ && controller_ && !controller_->disposed()) lineUp_(this, state_, *controller_);
  }, inside);
  column->addWidget(camera_);
  info_ = new BridgeInfoCard(state_, controller, inside);
  column->addWidget(info_);
  // Takes up the spare height, so the camera and information cards stay at the top.
  column->addStretch(1);
  pane->setWidget(inside);
  screen_->setPane(pane);
  refresh();
}

void BridgeView::refresh() {
  // Only the title is the view's own to update; the cards listen to the controller themselves.
  if (controller_) screen_->setTitle(qt(controller_->bridgeName()));
}
