/*
 * Keeps the laser link running: RunSerial searches for a port and hands it to Attach, which reads
 * it on the calling thread while one helper thread asks for status and another keeps the settings
 * current. Bytes read go first to the raw clients as they came, then, joined into lines, to
 * handleLine, which updates the status, settings, job and stop state. That state is guarded by
 * mu_: methods ending in Locked need it held, and stopChanged_ wakes threads waiting for a change
 * in it.
 */
#include "bridge/machine.hpp"

#include <algorithm>
#include <thread>

#include "bridge/config.hpp"
#include "bridge/serial.hpp"
#include "grbl/codes.hpp"
#include "grbl/lines.hpp"
#include "grbl/status.hpp"
#include "grbl/text.hpp"
#include "grbl/words.hpp"

namespace bridge {

namespace {

// Bytes past this length are dropped until the next line feed, so noise without line ends can't
// grow the buffer without bound.
constexpr std::size_t maxReceivedLine = 1024;

std::string lasersMode(const std::optional<bool>& laserMode) {
  if (!laserMode) return "unknown";
  return *laserMode ? "on" : "OFF — the laser stays on during travel moves";
}

}  // namespace

// An empty log or clock is replaced by a working default, so the other methods call them without a
// check.
Machine::Machine(LogFunction log, LinkTiming timing, Clock clock)
    : logf_(log ? std::move(log) : LogFunction([](std::string_view) {})),
      timing_(timing),
      now_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

Machine::~Machine() { FinishStop(); }

void Machine::RunSerial(PortSearch& search, const std::function<Config()>& settings,
                        const Signal& quit) {
  // The same search failure is logged once, not at each retry; a connection in between clears it,
  // so the failure is told again after a loss.
  std::string lastLogged;
  while (!quit.Given()) {
    FoundGRBL found = search.FindGRBL(settings());
    if (!found.port) {
      if (found.error != lastLogged) {
        logf_("waiting for the laser: " + found.error);
        lastLogged = found.error;
      }
      if (quit.WaitFor(timing_.searchRetry)) return;
      continue;
    }
    Attach(std::move(found.port), found.name, found.baud, found.banner);
    lastLogged.clear();
  }
}

std::string Machine::Attach(std::unique_ptr<SerialStream> port, std::string name, int baud,
                            std::string banner) {
  {
    std::lock_guard lock(mu_);
    port_ = port.get();
    portName_ = name;
    baud_ = baud;
    banner_ = banner;
    // The settings kept so far may belong to another laser. Clearing them and marking all stale
    // makes the settings thread ask for them anew.
    settings_.clear();
    stale_.MarkAll();
    resetAgainAt_.reset();
    limitAlarm_ = false;
    // The search has just read a banner: a reset before it is over.
    if (stopPhase_ == StopPhase::Restarting || stopPhase_ == StopPhase::Unanswered) stopPhase_ = StopPhase::None;
    stopEndedJob_ = false;
    reports_.Restarted();
  }
  logf_("laser on " + name + " at " + grbl::FormatInt(baud) + " baud: " + banner);

  Signal done;
  std::thread poller([&] { poll(done); });
  std::thread settingsReader([&] { readSettingsUntilKnown(done); });
  const std::string error = read(*port);
  // Both helpers watch this signal, so it must be given before the joins below or those would wait
  // forever.
  done.Give();
  {
    std::lock_guard lock(mu_);
    // From here writeLocked refuses, so no other thread can use the port once it is closed and
    // destroyed.
    port_ = nullptr;
    status_ = {};
    flight_.Clear();
    if (job_) {
      // With next_ at the end no further line of the job counts as waiting to be sent.
      next_ = job_->total;
      if (IsActive(job_->state)) {
        endJobLocked(JobState::Interrupted, "the laser's serial port went away at line " +
                                                grbl::FormatInt(job_->done + 1));
      }
    }
    // Only a job's hold on the link ends here. A raw client keeps control across the loss until it
    // leaves.
    if (controller_ == Controller::Job) controller_ = Controller::None;
    stopChanged_.notify_all();
  }
  // Joined without mu_ held, because both threads take it and could otherwise never finish.
  poller.join();
  settingsReader.join();
  port->Close();
  logf_("laser on " + name + " lost: " + error);
  return error;
}

void Machine::poll(const Signal& done) {
  while (!done.WaitFor(timing_.statusInterval)) {
    std::lock_guard lock(mu_);
    writeLocked("?");
    resetAgainLocked();
  }
}

void Machine::resetAgainLocked() {
  if (!resetAgainAt_ || std::chrono::steady_clock::now() < *resetAgainAt_) return;
  resetAgainAt_.reset();
  // A banner or another change of phase since the time was set makes a second reset needless, and
  // it would wipe what was sent since.
  if (stopPhase_ != StopPhase::Restarting) return;
  resetAgainUsed_ = true;
  writeLocked("\x18");
  // The wait for the banner starts over, as the first reset brought none.
  restartUntil_ = std::chrono::steady_clock::now() + timing_.restartWait;
}

std::string Machine::read(SerialStream& port) {
  std::string line;
  char chunk[4096];
  while (true) {
    const ReadResult result = port.Read(chunk, sizeof chunk);
    if (!result.error.empty()) return result.error;
    // No bytes and no error just means nothing has arrived yet; only an error ends the loop.
    if (result.count == 0) continue;
    const std::string_view bytes(chunk, result.count);
    {
      std::lock_guard lock(mu_);
      for (RawSink* sink : sinks_) {
        // A client that can't keep up is ended rather than allowed to hold up the laser. It stays
        // in sinks_ until LeaveRaw, so this loop's iterators remain valid.
        if (!sink->Offer(bytes)) sink->Close();
      }
    }
    for (char c : bytes) {
      if (c == '\n') {
        const std::string_view trimmed = TrimSpace(line);
        // handleLine takes mu_ itself, so the lock above has to be released by now.
        if (!trimmed.empty()) handleLine(trimmed);
        line.clear();
      } else if (c != '\r' && line.size() < maxReceivedLine) {
        line += c;
      }
    }
  }
}

void Machine::handleLine(std::string_view line) {
  std::lock_guard lock(mu_);
  if (const auto answer = grbl::Acknowledgement(line)) {
    ackLocked(*answer);
    // The alarm explains a busy link only while lines are still unanswered.
    if (flight_.Empty()) alarmHeld_ = false;
    stopChanged_.notify_all();  // the link may be free for the settings read
  } else if (StartsWith(line, "ALARM:")) {
    // A code that can't be read counts as 0, which still ends the job but isn't taken for a limit
    // alarm.
    const int code = grbl::ParseWhole(line.substr(6)).value_or(0);
    if (!flight_.Empty()) alarmHeld_ = true;
    if (code == 1 || code == 2) limitAlarm_ = true;
    // GRBL is in alarm now; after a limit alarm no report will say so.
    if (statusAt_) status_.state = "Alarm";
    if (job_) {
      next_ = job_->total;
      if (IsActive(job_->state)) {
        endJobLocked(JobState::Alarmed, "alarm: " + grbl::Describe(grbl::alarmTexts, code));
      }
    }
    const bool afterStopReset = stopPhase_ == StopPhase::Restarting || stopPhase_ == StopPhase::Unanswered;
    if (code == 3 && afterStopReset) tellStoppedJobLocked("the laser lost its position: home it, or Unlock");
    // A command waiting for its answer gets the alarm instead.
    if (controller_ != Controller::Passthrough) offerReply(std::string(line));
  } else if (StartsWith(line, "$") && line.find('=') != std::string_view::npos) {
    const auto equals = line.find('=');
    // "$130=400.000" stores "400.000" under 130. A key that isn't a whole number is not stored,
    // but the line is still offered as a reply.
    if (const auto number = grbl::ParseWhole(line.substr(1, equals - 1))) {
      settings_[*number] = std::string(line.substr(equals + 1));
    }
    if (controller_ != Controller::Passthrough) offerReply(std::string(line));
  } else if (StartsWith(line, "<")) {
    // GRBL sends its work offset in only some reports, so the last known one is passed in and the
    // result kept for the next.
    grbl::ParsedStatus parsed = grbl::ParseStatus(line, wco_);
    reports_.Reported(parsed.parsed ? std::string_view(parsed.status.state) : std::string_view());
    if (parsed.parsed) {
      // The old state is saved before it is replaced, since followHoldLocked needs both to see a
      // hold begin or end.
      const std::string before = std::move(status_.state);
      status_ = std::move(parsed.status);
      // GRBL answers no "?" after a limit alarm: this report is older.
      if (limitAlarm_) status_.state = "Alarm";
      wco_ = parsed.wco;
      statusAt_ = now_();
      followHoldLocked(before);
    }
    stopChanged_.notify_all();
  } else if (grbl::IsBanner(line)) {
    banner_ = std::string(line);
    // What GRBL held is gone. A stop's reset refuses commands until here, so
    // nothing sent after the reset is cleared.
    flight_.Clear();
    alarmHeld_ = false;
    limitAlarm_ = false;
    reports_.Restarted();
    if (stopPhase_ == StopPhase::Restarting || stopPhase_ == StopPhase::Unanswered) stopPhase_ = StopPhase::None;
    stopEndedJob_ = false;
    resetAgainAt_.reset();
    stopChanged_.notify_all();
    if (job_) {
      next_ = job_->total;
      if (IsActive(job_->state)) endJobLocked(JobState::Stopped, "the laser reset");
    }
  } else {
    // GRBL threw away a reset that came before this; one after it works.
    // Once the link is free again a reset would throw away what was sent since.
    if (line == grbl::resetToContinue && stopPhase_ == StopPhase::Restarting && stoppingLocked() && !resetAgainUsed_) {
      // Only the time is noted here; the poll thread sends the reset when it is due, unless a
      // banner clears it first.
      resetAgainAt_ = std::chrono::steady_clock::now() + timing_.resetAgainAfter;
    }
    if (controller_ != Controller::Passthrough) offerReply(std::string(line));
  }
}

// Reads the settings once GRBL is free, and again as soon as it may after a
// line GRBL answered has changed some: a stop relies on them.
void Machine::readSettingsUntilKnown(const Signal& done) {
  if (done.WaitFor(timing_.settingsFirstWait)) return;
  bool logged = false;
  while (!readSettings(done)) {
    if (!logged) {
      std::string state;
      {
        std::lock_guard lock(mu_);
        state = status_.state;
      }
      logf_("can't read the laser's settings yet (it's " + Quote(state) +
            "); trying again until it's free");
      logged = true;
    }
    if (done.WaitFor(timing_.settingsRetry)) return;
  }
  {
    std::lock_guard lock(mu_);
    logSettingsLocked();
  }
  while (!done.Given()) {
    awaitSettingsDue(done);
    // This copy lets the new settings be compared with the old, so a read that changed nothing
    // isn't logged.
    std::map<int, std::string> before;
    {
      std::lock_guard lock(mu_);
      if (!settingsDueLocked()) continue;
      before = settings_;
    }
    if (!readSettings(done)) {
      if (done.WaitFor(timing_.statusInterval)) return;
      continue;
    }
    // "$RST=$" turns laser mode off without a word from GRBL.
    std::lock_guard lock(mu_);
    if (settings_ != before) logSettingsLocked();
  }
}

void Machine::logSettingsLocked() {
  const MachineInfo info = infoLocked();
  logf_("bed " + FormatG(info.bedWidth) + " × " + FormatG(info.bedHeight) + " mm, full power S" +
        FormatG(info.maxPower) + ", laser mode " + lasersMode(info.laserMode));
}

bool Machine::settingsDueLocked() const {
  const std::string& state = status_.state;
  // An empty state means no report has come yet and doesn't hold the read back. States such as
  // "Run" or "Hold:0" do, because GRBL takes "$$" only when idle or in alarm.
  const bool settled = state.empty() || state == "Idle" || StartsWith(state, "Alarm");
  return stale_.Any() && !readingSettings_ && port_ != nullptr && freeLocked() && settled;
}

void Machine::awaitSettingsDue(const Signal& done) {
  std::unique_lock lock(mu_);
  // The time limit covers changes that notify nobody, such as a raw client giving back control in
  // LeaveRaw.
  stopChanged_.wait_for(lock, timing_.statusInterval,
                        [&] { return settingsDueLocked() || port_ == nullptr || done.Given(); });
}

bool Machine::readSettings(const Signal& done) {
  {
    std::lock_guard lock(mu_);
    if (!stale_.Any()) return true;
    if (!settingsDueLocked()) return false;
    // Set under the same lock as the check, so a caller in awaitSettingsReadLocked can't miss the
    // read. The lock is then released, because handleLine needs it to take in the answer.
    readingSettings_ = true;
  }
  const CommandReply reply = command("$$", &done, Asker::SettingsRead);
  std::lock_guard lock(mu_);
  readingSettings_ = false;
  stopChanged_.notify_all();
  // An "ok" answers the whole list: from here the settings are GRBL's.
  if (reply.error.empty() && !reply.replies.empty() && reply.replies.back() == "ok") stale_.Clear();
  return !stale_.Any() && !settings_.empty();
}

void Machine::awaitSettingsReadLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until) {
  // This also returns when the time is up or the port is gone, so the caller must check the link
  // again.
  stopChanged_.wait_until(lock, until, [this] { return !readingSettings_ || port_ == nullptr; });
}

MachineInfo Machine::infoLocked() const {
  // A missing or unreadable number becomes 0, while a missing flag stays unset, so "unknown" can
  // be told from "off".
  const auto number = [this](int key) {
    const auto found = settings_.find(key);
    return found == settings_.end() ? 0.0 : grbl::ParseNumber(found->second).value_or(0.0);
  };
  const auto flag = [this](int key) -> std::optional<bool> {
    const auto found = settings_.find(key);
    if (found == settings_.end()) return std::nullopt;
    return found->second == "1";
  };
  MachineInfo info;
  info.bedWidth = number(130);
  info.bedHeight = number(131);
  info.maxPower = number(30);
  info.laserMode = flag(32);
  info.homing = flag(22);
  info.maxRate = number(110);
  info.acceleration = number(120);
  return info;
}

// The order matters: whoever holds the link is named before a stop or an alarm, and an unanswered
// stop before the milder "restarting". An empty answer means none of these applies.
std::string Machine::busyReason() const {
  switch (controller_) {
    case Controller::Job: return "a job is running";
    case Controller::Passthrough:
      return "another program (LightBurn or Morv in direct mode) is connected on the raw port";
    case Controller::None: break;
  }
  if (stopPhase_ == StopPhase::Unanswered) {
    return "it didn't answer the stop, so it may still be running: use the laser's own stop or switch it off";
  }
  if (stoppingLocked()) return "it is restarting after a stop, try again in a moment";
  if (limitAlarm_) return "the laser stopped on an alarm: press STOP to reset it, then Unlock";
  // A line that is never answered keeps the link busy until a banner or a stop.
  if (!flight_.Empty()) {
    if (alarmHeld_) return "the laser stopped on an alarm: press STOP to reset it, then Unlock";
    return "the laser hasn't answered a command yet";
  }
  return "";
}

void Machine::offerReply(std::string line) { replies_.Offer(std::move(line)); }

bool Machine::writeLocked(std::string_view bytes) {
  if (port_ == nullptr) return false;
  // Callers already hold mu_. Taking the two locks in the opposite order elsewhere could deadlock.
  std::lock_guard writing(writeMu_);
  if (!port_->Write(bytes).empty()) return false;
  // Bytes are counted only once written, so a failed "?" leaves no report to wait for.
  reports_.Wrote(bytes);
  return true;
}

bridge::Snapshot Machine::Snapshot() const {
  // One lock over all the copies keeps them from the same moment, so job and status can't
  // disagree.
  std::lock_guard lock(mu_);
  bridge::Snapshot snapshot;
  snapshot.settings = settings_;
  snapshot.job = job_;
  snapshot.watchers = static_cast<int>(sinks_.size());
  snapshot.machine = infoLocked();
  snapshot.connected = port_ != nullptr;
  snapshot.port = portName_;
  snapshot.baud = baud_;
  snapshot.banner = banner_;
  snapshot.controller = controller_;
  snapshot.stopping = port_ != nullptr && stoppingLocked();
  if (port_ != nullptr && statusAt_) snapshot.status = status_;
  return snapshot;
}

RawRole Machine::JoinRaw(RawSink& sink) {
  std::lock_guard lock(mu_);
  if (port_ == nullptr) return RawRole::NoLaser;
  RawRole role = RawRole::Control;
  // A stop under way still resets; the client may take over meanwhile.
  if (controller_ == Controller::None && (flight_.Empty() || stoppingLocked())) {
    controller_ = Controller::Passthrough;
  } else {
    role = RawRole::Watch;
    sink.Offer("[MSG:Morv Bridge: watching only, " + busyReason() + "]\r\n");
  }
  // The pointer is kept, not owned: the sink must live until LeaveRaw returns. After NoLaser it
  // was never registered.
  sinks_.push_back(&sink);
  return role;
}

void Machine::LeaveRaw(RawSink& sink, RawRole role) {
  std::lock_guard lock(mu_);
  // Bytes are handed out under the same lock, so once this is done the sink gets no further calls
  // from here.
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), &sink), sinks_.end());
  if (role == RawRole::Control && controller_ == Controller::Passthrough) {
    controller_ = Controller::None;
  }
}

void Machine::FromRawClient(RawRole role, std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (role == RawRole::Control) {
    writeLocked(bytes);
    return;
  }
  if (role != RawRole::Watch) return;
  // "~" passes with no active job, with a running one, or with one paused by someone else's hold.
  // It is dropped when Pause gave the pause, and in any other active state.
  const bool mayResume = !job_ || !IsActive(job_->state) ||
                         (job_->state == JobState::Paused ? !pausedHere_ : job_->state == JobState::Running);
  for (char c : bytes) {
    // Each byte is judged alone: of "G0 X5" followed by "?", only the "?" reaches the laser.
    if (c == '\x18' || c == '!' || c == '?' || (c == '~' && mayResume)) writeLocked(std::string_view(&c, 1));
  }
}

}  // namespace bridge
