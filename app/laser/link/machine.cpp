#include "app/laser/link/machine.hpp"

#include <QPointer>
#include <type_traits>

#include "app/base/theme.hpp"
#include "grbl/lines.hpp"
#include "grbl/text.hpp"
#include "grbl/words.hpp"

namespace {

constexpr const char* connectionKindNames[] = {"disconnected", "connecting", "connected", "failed"};
constexpr const char* jobKindNames[] = {"running", "paused",  "pausedOnError", "completed",
                                        "stopped", "alarmed", "interrupted"};

std::string decimal(long long value) { return grbl::FormatInt(value); }

std::string trimmed(const std::string& line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t first = 0;
  std::size_t last = line.size();
  while (first < last && blank(line[first])) ++first;
  while (last > first && blank(line[last - 1])) --last;
  return line.substr(first, last - first);
}

// The cleaned line when it changes the "$" settings once answered, else "".
std::string settingLineOf(const std::string& line) {
  std::string cleaned = grbl::CleanLine(line);
  return grbl::ChangesSettings(cleaned) ? cleaned : std::string();
}

std::string withCode(const std::string& prefix, int code, const std::string& text) {
  return prefix + decimal(code) + " \u2014 " + text;
}

// Real-time bytes.
constexpr char statusQuery = '?';
constexpr char feedHold = '!';
constexpr char cycleStart = '~';
constexpr char softReset = 0x18;
constexpr char jogCancel = static_cast<char>(0x85);

}  // namespace

std::string LaserConnection::text() const {
  std::string out = connectionKindNames[static_cast<int>(kind)];
  if (error) out += "(" + *error + ")";
  return out;
}

std::string JobState::text() const {
  switch (kind) {
    case JobStateKind::pausedOnError: return "pausedOnError(line " + decimal(line) + ", error " + decimal(code) + ")";
    case JobStateKind::alarmed: return "alarmed(" + decimal(code) + ")";
    case JobStateKind::interrupted: return "interrupted(line " + decimal(line) + ", " + reason + ")";
    default: return jobKindNames[static_cast<int>(kind)];
  }
}

namespace {

const char* refusal(CommandError::Kind kind) {
  switch (kind) {
    case CommandError::notConnected: return "The laser isn't connected.";
    case CommandError::jobRunning: return "A job is running on the laser.";
    case CommandError::restarting: return "The laser is restarting after a stop. Try again in a moment.";
    case CommandError::notAnswered: return "No GRBL laser has answered on this port yet.";
    case CommandError::alarmed: return "The laser stopped on an alarm: press STOP to reset it, then Unlock.";
    case CommandError::inAlarm: return "The laser is in alarm: Unlock or home it first.";
    case CommandError::stopUnanswered: return LaserMachine::stopUnanswered;
  }
  return "";
}

}  // namespace

CommandError::CommandError(Kind kind) : std::runtime_error(refusal(kind)), kind_(kind) {}

void LaserMachine::Later::operator()(TcpTransport* transport) const {
  if (transport) transport->deleteLater();
}

LaserMachine::LaserMachine(TransportFactory transportFactory, QObject* parent)
    : QObject(parent), transportFactory_(std::move(transportFactory)) {
  if (!transportFactory_) {
    transportFactory_ = [](const std::string& host, int port) { return std::make_unique<TcpTransport>(host, port); };
  }
  pollTimer_.setInterval(pollInterval);
  pollTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&pollTimer_, &QTimer::timeout, this, [this] { realtime(statusQuery); });
  answerTimer_.setSingleShot(true);
  answerTimer_.setInterval(answerWait);
  QObject::connect(&answerTimer_, &QTimer::timeout, this, [this] {
    if (answered_ || !transport_) return;
    // Whatever listens there, no burn may be offered on it.
    transport_->close();
    transport_.reset();
    connectionLost(std::string(notGrbl));
  });
}

LaserMachine::~LaserMachine() {
  // At once, so nothing of the link is delivered to a machine that is gone.
  delete transport_.release();
}

// ---- The link ----

void LaserMachine::connect(const std::string& host, int port) {
  disconnect();
  ++link_;
  connection_ = {LaserConnectionKind::connecting, std::nullopt};
  log(ConsoleKind::info, "Connecting to " + host + ":" + decimal(port) + "\u2026");
  transport_.reset(transportFactory_(host, port).release());
  emit changed();
  TcpTransport* current = transport_.get();
  // Events of a transport that has been dropped are ignored.
  current->start([self = QPointer<LaserMachine>(this), current](const TransportEvent& event) {
    if (self && self->transport_.get() == current) self->handle(event);
  });
}

void LaserMachine::disconnect() {
  if (!transport_) return;
  transport_->close();
  transport_.reset();
  connectionLost(std::nullopt);
}

void LaserMachine::handle(const TransportEvent& event) {
  if (std::holds_alternative<TransportConnected>(event)) {
    connection_ = {LaserConnectionKind::connected, std::nullopt};
    log(ConsoleKind::info, "Connected");
    // Another laser may answer on this link: nothing of the last one's is
    // shown as its own, its position included.
    settings_.clear();
    workPosition_.reset();
    workOffset_ = {};
    answered_ = false;
    settingsAsked_ = false;
    stale_.MarkAll();
    settingsInFlight_ = false;
    settingsRefused_ = false;
    alarmHeld_ = false;
    limitAlarm_ = false;
    answerTimer_.start();
    queue_.Enqueue("$I", {LineTag::manual, 0, {}});
    pump();
    pollTimer_.stop();
    realtime(statusQuery);
    pollTimer_.start();
  } else if (const auto* data = std::get_if<TransportData>(&event)) {
    for (const std::string& line : splitter_.Feed(data->bytes)) {
      handleLine(line);
      if (!transport_) break;  // the line ended the link
    }
  } else {
    transport_.reset();
    connectionLost(std::get<TransportClosed>(event).reason);
    return;  // connectionLost notified
  }
  emit changed();
}

void LaserMachine::connectionLost(std::optional<std::string> reason) {
  pollTimer_.stop();
  answerTimer_.stop();
  if (isJobActive()) {
    const int line = job_->done + 1;
    endJob(JobState::interrupted(line, reason.value_or("Disconnected")));
    log(ConsoleKind::problem, "Job interrupted at line " + decimal(line) + " \u2014 the laser has stopped");
  }
  queue_.RemoveAll();
  splitter_.Reset();
  status_.reset();
  lastStatusAt_.reset();
  reports_.Restarted();
  alarmHeld_ = false;
  limitAlarm_ = false;
  settingsInFlight_ = false;
  ++resetAgainToken_;
  resetAgainPending_ = false;
  // A stop still waiting ends on its own; the next link starts free.
  stopPhase_ = StopPhase::none;
  stopWaiters_.reset();
  if (!reason) {
    connection_ = {LaserConnectionKind::disconnected, std::nullopt};
    log(ConsoleKind::info, "Disconnected");
  } else {
    connection_ = LaserConnection::failed(*reason);
    log(ConsoleKind::problem, *reason);
  }
  emit changed();
}

// ---- Lines from the controller ----

void LaserMachine::handleLine(const std::string& line) {
  std::visit(
      [&](const auto& response) {
        using Kind = std::decay_t<decltype(response)>;
        if constexpr (std::is_same_v<Kind, grbl::GrblSetting>) {
          settings_[response.number] = response.value;
          log(ConsoleKind::received, line);
        } else if constexpr (std::is_same_v<Kind, grbl::GrblOther> || std::is_same_v<Kind, grbl::GrblFeedback>) {
          log(ConsoleKind::received, line);
        } else if constexpr (std::is_same_v<Kind, grbl::GrblMessage>) {
          log(ConsoleKind::received, line);
          // GRBL threw away a reset that came before this; one after it works.
          // Once the link is free again a reset would throw away what was sent since.
          if (line == grbl::resetToContinue && isStopping() && stopPhase_ == StopPhase::restarting &&
              !resetAgainUsed_) {
            const std::uint64_t token = ++resetAgainToken_;
            resetAgainPending_ = true;
            QTimer::singleShot(grbl::resetAgainAfter, Qt::PreciseTimer, this, [this, token] { resetAgain(token); });
          }
        } else if constexpr (std::is_same_v<Kind, grbl::GrblWelcome>) {
          // The controller reset: whatever it held is gone. A stop's reset
          // refuses commands until here, so none sent after it is dropped.
          banner_ = line;
          log(ConsoleKind::received, line);
          queue_.RemoveAll();
          reports_.Restarted();
          alarmHeld_ = false;
          limitAlarm_ = false;
          settingsInFlight_ = false;
          if (stopPhase_ == StopPhase::restarting || stopPhase_ == StopPhase::unanswered) stopPhase_ = StopPhase::none;
          stopEndedJob_ = false;
          ++resetAgainToken_;
          resetAgainPending_ = false;
          if (isJobActive()) endJob(JobState::stopped());
          // What was asked before the reset went unanswered.
          settingsAsked_ = false;
          grblAnswered();
        } else if constexpr (std::is_same_v<Kind, grbl::GrblStatusReport>) {
          apply(response.status);
          grblAnswered();
          rereadSettings();
          // A stop waiting for rest looks at each report as it comes.
          if (stopRound_ && stopPhase_ == StopPhase::holding && stopRound_->link == link_) stopStep(false);
        } else if constexpr (std::is_same_v<Kind, grbl::GrblAlarm>) {
          const int code = response.code;
          log(ConsoleKind::problem, withCode("ALARM:", code, grbl::GrblCodes::AlarmText(code)));
          queue_.RemoveQueued();
          // GRBL dropped the lines it held: they are never answered.
          if (queue_.UnacknowledgedCount() > 0) alarmHeld_ = true;
          if (code == 1 || code == 2) limitAlarm_ = true;
          // GRBL is in alarm now; after a limit alarm no report will say so.
          if (status_) status_->state = grbl::MachineState{grbl::MachineStateKind::alarm, 0, {}};
          if (isJobActive()) endJob(JobState::alarmed(code));
          const bool afterStopReset = stopPhase_ == StopPhase::restarting || stopPhase_ == StopPhase::unanswered;
          // The stop's reset came while the head moved: the position is lost.
          // A stop no report answered left the job interrupted; a frozen
          // controller takes the reset late, when it thaws.
          const bool endedByStop =
              job_ && (job_->state.kind == JobStateKind::stopped || job_->state.kind == JobStateKind::interrupted);
          if (code == 3 && afterStopReset && stopEndedJob_ && endedByStop) job_->state.code = 3;
        } else if constexpr (std::is_same_v<Kind, grbl::GrblErrorResponse>) {
          acknowledge(response.code);
        } else {
          static_assert(std::is_same_v<Kind, grbl::GrblOk>);
          acknowledge(std::nullopt);
        }
      },
      grbl::ParseResponse(line));
}

// The laser's settings are read once GRBL answers, so its bed is known from
// the first burn.
void LaserMachine::grblAnswered() {
  answered_ = true;
  answerTimer_.stop();
  if (settingsAsked_ || isJobActive()) return;
  settingsAsked_ = true;
  askSettings();
}

void LaserMachine::askSettings() {
  settingsInFlight_ = true;
  queue_.Enqueue("$$", {LineTag::settingsRead, 0, {}});
  pump();
}

// A line that changed a setting was answered: a stop relies on the settings,
// so they are read again as soon as GRBL is idle and nothing else is on its way.
void LaserMachine::rereadSettings() {
  if (isJobActive() || !settingsDue()) return;
  if (queue_.UnacknowledgedCount() > 0 || queue_.WaitingCount() > 0) return;
  askSettings();
}

bool LaserMachine::settingsDue() const {
  if (!stale_.Any() || !settingsAsked_ || settingsInFlight_ || settingsRefused_) return false;
  if (isStopping() || alarmHolds()) return false;
  return status_ && (status_->state.kind == grbl::MachineStateKind::idle ||
                     status_->state.kind == grbl::MachineStateKind::alarm);
}

void LaserMachine::resetAgain(std::uint64_t token) {
  if (token != resetAgainToken_) return;
  resetAgainPending_ = false;
  if (stopPhase_ != StopPhase::restarting || !transport_) return;
  resetAgainUsed_ = true;
  realtime(softReset);
  restartUntil_ = std::chrono::steady_clock::now() + restartWait;
}

void LaserMachine::apply(const grbl::GrblStatus& report) {
  // GRBL sends the work offset only now and then; the kept one serves the rest.
  if (report.workOffset) workOffset_ = *report.workOffset;
  if (report.machinePosition) {
    workPosition_ = *report.machinePosition - workOffset_;
  } else if (report.workPosition) {
    workPosition_ = *report.workPosition;
  }
  status_ = report;
  // GRBL answers no "?" after a limit alarm: this report is older.
  if (limitAlarm_) status_->state = grbl::MachineState{grbl::MachineStateKind::alarm, 0, {}};
  lastStatusAt_ = QDateTime::currentDateTime();
  reports_.Reported(report.state);
}

void LaserMachine::acknowledge(std::optional<int> errorCode) {
  const auto errorLine = [&](const std::string& prefix) {
    return withCode(prefix + "error:", *errorCode, grbl::GrblCodes::ErrorText(*errorCode));
  };
  const std::optional<LineTag> tag = queue_.Acknowledge();
  if (!tag) {
    if (errorCode) log(ConsoleKind::problem, errorLine(""));
    return;
  }
  if (queue_.UnacknowledgedCount() == 0) alarmHeld_ = false;
  if (!tag->settingLine.empty() && !errorCode) {
    stale_.Answered(tag->settingLine);
    settingsRefused_ = false;
  }
  if (tag->kind == LineTag::settingsRead) {
    settingsInFlight_ = false;
    if (errorCode) settingsRefused_ = true;
    else stale_.Clear();
  }
  if (tag->kind != LineTag::jobLine) {
    if (errorCode) {
      log(ConsoleKind::problem, errorLine(""));
    } else {
      log(ConsoleKind::received, "ok");
    }
  } else if (job_) {
    // Held on its first refused line, which its card names; GRBL answers
    // the lines that were in flight after it too.
    const bool held = job_->state.kind == JobStateKind::pausedOnError;
    if (!held) job_->done = tag->index + 1;
    if (errorCode) {
      log(ConsoleKind::problem, errorLine("Line " + decimal(tag->index + 1) + ": "));
      if (!held && job_->state.isActive()) {
        // Hold the head where it is; the user decides what to do next.
        queue_.RemoveQueued();
        realtime(feedHold);
        job_->state = JobState::pausedOnError(tag->index + 1, *errorCode);
      }
    }
    if (job_->state.isPlainRunning() && job_->done == job_->total) {
      endJob(JobState::completed());
      log(ConsoleKind::info, "Job complete");
    }
  }
  pump();
  rereadSettings();
}

void LaserMachine::pump() {
  if (!isConnected()) return;
  for (const auto& sendable : queue_.TakeSendable()) {
    if (!transport_) return;
    std::string bytes = sendable.line;
    bytes += '\n';
    write(bytes);
  }
}

void LaserMachine::realtime(char byte) { write(std::string_view(&byte, 1)); }

void LaserMachine::write(std::string_view bytes) {
  if (!transport_) return;
  transport_->send(bytes);
  reports_.Wrote(bytes);
}

void LaserMachine::endJob(JobState state) {
  job_->state = std::move(state);
  job_->endedAt = QDateTime::currentDateTime();
}

void LaserMachine::log(ConsoleKind kind, std::string text) {
  console_.push_back({++seq_, kind, std::move(text)});
  while (console_.size() > static_cast<std::size_t>(consoleLimit)) console_.pop_front();
}

// ---- Commands ----

void LaserMachine::refuseUnlessReady() const {
  if (!isConnected()) throw CommandError(CommandError::notConnected);
  if (isJobActive()) throw CommandError(CommandError::jobRunning);
  if (stopPhase_ == StopPhase::unanswered) throw CommandError(CommandError::stopUnanswered);
  if (isStopping()) throw CommandError(CommandError::restarting);
  // An alarm dropped lines GRBL had, or a limit alarm that only a reset ends.
  if (alarmHolds()) throw CommandError(CommandError::alarmed);
}

bool LaserMachine::isStopping() const {
  if (stopPhase_ == StopPhase::holding || stopPhase_ == StopPhase::unanswered) return true;
  // A second reset still to come keeps it restarting.
  return stopPhase_ == StopPhase::restarting && (resetAgainPending_ || std::chrono::steady_clock::now() < restartUntil_);
}

void LaserMachine::send(const std::string& line) {
  refuseUnlessReady();
  std::string command = trimmed(line);
  if (command.empty()) return;
  log(ConsoleKind::sent, command);
  // GRBL answers a real-time byte with no "ok", and would take a line
  // feed after it as an empty line.
  if (command.size() == 1 && grbl::IsRealtime(static_cast<unsigned char>(command[0]))) {
    realtime(command[0]);
    emit changed();
    return;
  }
  std::string setting = settingLineOf(command);
  queue_.Enqueue(std::move(command), {LineTag::manual, 0, std::move(setting)});
  pump();
  emit changed();
}

void LaserMachine::startJob(const std::string& name, const JobLines& lines) {
  refuseUnlessReady();
  // Whatever listens on a port that never answered, no burn goes to it.
  if (!answered_) throw CommandError(CommandError::notAnswered);
  if (status_ && status_->state.kind == grbl::MachineStateKind::alarm && lines.size() > 0) {
    // GRBL refuses every line in alarm but these two.
    const std::string first = grbl::CleanLine(std::string(lines[0]));
    if (!first.starts_with("$H") && first != "$X") throw CommandError(CommandError::inAlarm);
  }
  job_ = JobProgress{name, static_cast<int>(lines.size()), 0, JobState::running(), QDateTime::currentDateTime(), {}};
  stopEndedJob_ = false;
  log(ConsoleKind::info, "Starting " + name + " \u2014 " + decimal(static_cast<long long>(lines.size())) + " lines");
  // A stop in the job relies on the settings: one changed just before is
  // read first; GRBL takes the lines in order.
  if (settingsDue()) askSettings();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line(lines[i]);
    std::string setting = line.starts_with('$') ? settingLineOf(line) : std::string();
    queue_.Enqueue(std::move(line), {LineTag::jobLine, static_cast<int>(i), std::move(setting)});
  }
  pump();
  emit changed();
}

void LaserMachine::pause() {
  if (!job_ || !job_->state.isPlainRunning()) return;
  realtime(feedHold);
  job_->state = JobState::paused();
  emit changed();
}

void LaserMachine::resume() {
  if (!job_) return;
  if (job_->state.kind == JobStateKind::paused) {
    realtime(cycleStart);
    job_->state = JobState::running();
    // Its last line may have been answered while it was held.
    if (job_->done == job_->total) {
      endJob(JobState::completed());
      log(ConsoleKind::info, "Job complete");
    }
    emit changed();
  } else if (job_->state.kind == JobStateKind::pausedOnError) {
    log(ConsoleKind::problem, "This job can't be resumed after an error \u2014 stop it and fix the G-code");
    emit changed();
  }
}

void LaserMachine::stop(std::function<void()> done) {
  if (!isConnected()) {
    if (done) done();
    return;
  }
  queue_.RemoveQueued();
  realtime(feedHold);
  if (isStopping()) {
    // The stop under way resets anyway.
    if (stopPhase_ == StopPhase::holding && stopWaiters_) {
      if (done) stopWaiters_->push_back(std::move(done));
    } else if (done) {
      done();
    }
    return;
  }
  // A stop of an earlier link still waiting ends first, its callers told.
  if (stopRound_) stopStep(false);
  stopPhase_ = StopPhase::holding;
  stopWaiters_ = std::make_shared<std::vector<std::function<void()>>>();
  if (done) stopWaiters_->push_back(std::move(done));
  const grbl::StopWait wait(settings_, stale_, std::chrono::seconds(1), std::chrono::steady_clock::now());
  stopRound_ = StopRound{link_, std::nullopt, wait, stopWaiters_};
  stopTick(++stopGeneration_);
}

void LaserMachine::stopTick(std::uint64_t generation) {
  if (generation != stopGeneration_ || !stopRound_) return;
  if (stopStep(true)) return;
  QTimer::singleShot(waitStep, Qt::PreciseTimer, this, [this, generation] { stopTick(generation); });
}

// Resetting GRBL while the head still moves loses its position (ALARM:3), so
// the reset waits for a report, asked for after the hold, that the head is at
// rest; a report from before the hold proves nothing.
bool LaserMachine::stopStep(bool ask) {
  using Next = grbl::StopWait::Next;
  StopRound& round = *stopRound_;
  // The user may have connected anew meanwhile: that link and its job are
  // not this stop's.
  const bool sameLink = round.link == link_;
  Next next = Next::Reset;
  if (sameLink && transport_) {
    const bool fresh = round.ticket && reports_.Answered(*round.ticket);
    const grbl::Head head = status_ ? grbl::HeadOf(status_->state) : grbl::Head::Moving;
    next = round.wait.Decide(fresh, head, limitAlarm_, std::chrono::steady_clock::now());
  }
  if (sameLink && transport_ && next == Next::Wait) {
    if (ask) {
      realtime(statusQuery);
      if (!round.ticket) round.ticket = reports_.Ticket();
    }
    return false;
  }
  const StopWaiters waiters = std::move(round.waiters);
  stopRound_.reset();
  ++stopGeneration_;
  const bool unanswered = next == Next::ResetUnanswered;
  if (sameLink && transport_) {
    if (isJobActive()) {
      endJob(unanswered ? JobState::interrupted(job_->done + 1, LaserMachine::stopUnanswered) : JobState::stopped());
      stopEndedJob_ = true;
    }
    // Even unanswered: a controller that comes back takes the reset first.
    realtime(softReset);
    queue_.RemoveAll();
    alarmHeld_ = false;
    settingsInFlight_ = false;
    resetAgainUsed_ = false;
    resetAgainPending_ = false;
    ++resetAgainToken_;
    // Until the banner answering the reset, or a new link, nothing says the
    // laser has stopped.
    stopPhase_ = unanswered ? StopPhase::unanswered : StopPhase::restarting;
    restartUntil_ = std::chrono::steady_clock::now() + restartWait;
    stopWaiters_.reset();
  }
  if (unanswered) log(ConsoleKind::problem, LaserMachine::stopUnanswered);
  else log(ConsoleKind::info, "Stopped");
  emit changed();
  for (auto& done : *waiters) done();
  return true;
}

void LaserMachine::jog(double feed, double dx, double dy) {
  std::string line = "$J=G91G21";
  if (dx != 0) line += "X" + theme::fmt(dx).toStdString();
  if (dy != 0) line += "Y" + theme::fmt(dy).toStdString();
  line += "F" + theme::fmt(feed).toStdString();
  send(line);
}

void LaserMachine::cancelJog() { realtime(jogCancel); }

void LaserMachine::readSettings(std::function<void(std::optional<std::string>)> done) {
  try {
    send("$$");
  } catch (const CommandError&) {
    done("The laser is busy.");
    return;
  }
  settingsRound(0, std::move(done));
}

void LaserMachine::settingsRound(int round, std::function<void(std::optional<std::string>)> done) {
  if (round == 30) {
    done("The laser didn't report its travel ($130/$131).");
    return;
  }
  QTimer::singleShot(waitStep, this, [this, round, done = std::move(done)]() mutable {
    if (bedSize()) return done(std::nullopt);
    settingsRound(round + 1, std::move(done));
  });
}

// ---- Readings ----

bool LaserMachine::isStatusStale(const QDateTime& now) const {
  // After a limit alarm GRBL answers no "?": its silence is no news.
  return isConnected() && !limitAlarm_ && lastStatusAt_ && lastStatusAt_->msecsTo(now) > 3000;
}

std::optional<double> LaserMachine::number(int setting) const {
  const auto found = settings_.find(setting);
  if (found == settings_.end()) return std::nullopt;
  return grbl::ParseNumber(found->second);
}

std::optional<BedSize> LaserMachine::bedSize() const {
  const auto width = number(130);
  const auto height = number(131);
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return BedSize{*width, *height};
}
