/*
 * Runs the bridge program as a child process of the app and keeps it running while it is wanted.
 * start() writes the settings and launches it, polling its status moves the state to running, and
 * an unexpected exit leads through explainExit() and a growing delay back to start(). A process
 * stopped on purpose moves from process_ to released_, and a new one waits until that set is
 * empty, since the old one may still hold the port. Asynchronous replies check the shared alive_
 * flag, and often a client generation or process pointer too, before they touch anything. launch()
 * first ends a bridge left over from an earlier run.
 */
#include "app/laser/bridge/bridge_host.hpp"

#include <signal.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

#include "app/base/json_file.hpp"
#include "app/base/prefs.hpp"
#include "app/system/platform.hpp"

namespace {

std::string lower(std::string text) {
  // The unsigned char matters: std::tolower is undefined for negative values, which bytes above
  // 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

bool isFile(const std::filesystem::path& path) {
  // With an error code, a path that can't be examined counts as no file instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

const char* hostStateName(HostState state) {
  switch (state) {
    case HostState::off: return "off";
    case HostState::starting: return "starting";
    case HostState::running: return "running";
    case HostState::restarting: return "restarting";
    case HostState::missing: return "missing";
  }
  return "off";
}

// Each failure in a row doubles the wait: after three earlier attempts it is 8 times base, or
// `greatest` if that is less. A run of at least resetAfter starts over at base.
std::chrono::milliseconds RestartBackoff::next(std::chrono::milliseconds runTime) {
  if (runTime >= resetAfter) attempts = 0;
  // The exponent stops at 16, so a long row of failures can't shift past the integer's width.
  const auto delay = std::min(base * (std::int64_t{1} << std::min(attempts, 16)), greatest);
  ++attempts;
  return delay;
}

BridgeHost::BridgeHost(std::filesystem::path dataDir, Prefs& prefs, Options options)
    : dataDir_(std::filesystem::absolute(dataDir)),
      folder_(dataDir_ / "bridge"),
      configPath_(folder_ / "config.json"),
      prefs_(prefs),
      options_(std::move(options)),
      keepAwake_(options_.keepAwakeRunner) {
  if (!options_.findBinary) options_.findBinary = [] { return findBinary(); };
  exitApplication = [](int code) { QCoreApplication::exit(code); };
  restartTimer_.setSingleShot(true);
  connect(&restartTimer_, &QTimer::timeout, this, [this] {
    restartAt_.reset();
    restartDelay_.reset();
    start();
  });
  connect(&pollTimer_, &QTimer::timeout, this, [this] { poll(); });
  firstPoll_.setSingleShot(true);
  connect(&firstPoll_, &QTimer::timeout, this, [this] { poll(); });
  newClient();
}

BridgeHost::~BridgeHost() {
  *alive_ = false;
  // Nothing is waited for here: a process still running is killed by its
  // QProcess, and the bridge.pid left behind lets the next run end it.
  for (QProcess* process : released_) process->disconnect(this);
  if (process_) process_->disconnect(this);
}

std::chrono::milliseconds BridgeHost::scaled(std::chrono::milliseconds span) const {
  // At a timeScale of 0.01, 2000 ms becomes 20 ms; a span that would round to 0 becomes 1 ms.
  return std::chrono::milliseconds(std::max<std::int64_t>(1, std::llround(double(span.count()) * options_.timeScale)));
}

void BridgeHost::notify() {
  if (*alive_) emit changed();
}

HostSettings BridgeHost::settings() const { return HostSettings::read(prefs_); }

bool BridgeHost::jobActive() const { return status_ && status_->machine.job && status_->machine.job->isActive(); }

void BridgeHost::newClient() {
  if (client_) {
    client_->close();
    // Deleted later, not now, because update() can get here from inside one of this client's own
    // callbacks.
    client_->deleteLater();
  }
  // poll() compares this number with the one it was sent under, so a late answer from the previous
  // bridge isn't taken for the new one's.
  ++clientGeneration_;
  client_ = new BridgeClient("127.0.0.1", options_.port, this);
}

// The first candidate that is a regular file wins. A path from the environment comes first, but
// one that is empty or names no file falls through to the places around the executable.
std::optional<std::filesystem::path> BridgeHost::findBinary(const std::optional<std::string>& environment,
                                                            const std::filesystem::path& executableFolder) {
  std::vector<std::filesystem::path> candidates;
  if (environment && !environment->empty()) candidates.emplace_back(*environment);
  candidates.push_back(executableFolder / "morv-bridge");
  candidates.push_back(executableFolder / "lib" / "morv-bridge");
  // A sibling of the executable's folder: for /a/bin this looks in /a/Helpers.
  candidates.push_back((executableFolder.parent_path() / "Helpers" / "morv-bridge").lexically_normal());
  for (const auto& candidate : candidates) {
    if (isFile(candidate)) return candidate;
  }
  return std::nullopt;
}

int BridgeHost::localPort() {
  const std::string text = qEnvironmentVariable("MORV_BRIDGE_PORT").toStdString();
  int port = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number from 1 to 65535; for "80x" parsing ends at the "x", so the
  // standard port is used.
  if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || port < 1 || port > 65535)
    return standardPort;
  return port;
}

std::optional<std::filesystem::path> BridgeHost::findBinary() {
  std::optional<std::string> environment;
  if (qEnvironmentVariableIsSet("MORV_BRIDGE")) environment = qEnvironmentVariable("MORV_BRIDGE").toStdString();
  // applicationDirPath comes from /proc/self/exe: links are resolved.
  std::filesystem::path folder = QCoreApplication::applicationDirPath().toStdString();
  return findBinary(environment, folder.lexically_normal());
}

// Turns the end of a run into one sentence. A signal or exit code 0 speaks for itself; otherwise
// the last thing the bridge printed in that run is taken as the reason.
std::string BridgeHost::explainExit(const std::deque<std::string>& lines, Exit how, int port) {
  if (how.killed) return "Morv Bridge stopped: killed by signal " + std::to_string(how.code) + ".";
  const std::string ended = how.code == 0 ? "Morv Bridge stopped." : "Morv Bridge stopped (exit code " +
                                                                         std::to_string(how.code) + ").";
  if (how.code == 0) return ended;
  // The lines of the run that ended, back to Morv's line that started it.
  std::string last;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->rfind("Morv started Morv Bridge", 0) == 0) break;
    // The bridge had got as far as serving, so its last output says nothing about a failed start.
    // The search goes on past the last line to find this one.
    if (line->find("web page and job API on ") != std::string::npos) return ended;
    // Lines with this prefix are the host's own, such as the exit line that exited() adds just
    // before this is called.
    if (last.empty() && line->rfind("Morv ", 0) != 0) last = *line;
  }
  if (last.empty()) return ended;
  const std::string folded = lower(last);
  if (folded.find("address already in use") != std::string::npos ||
      folded.find("only one usage of each socket address") != std::string::npos) {
    return "Port " + std::to_string(port) + " is in use on this computer. Is another Morv Bridge running here?";
  }
  if (folded.find("reading ") != std::string::npos && folded.find("config") != std::string::npos) {
    return "Morv Bridge couldn't read its settings: " + last;
  }
  // addLog() has already taken off the date, so "12:03:44 no device" is left and becomes "no
  // device".
  static const std::regex time(R"(^\d{2}:\d{2}:\d{2} )");
  const std::string rest = std::regex_replace(last, time, "", std::regex_constants::format_first_only);
  return rest.empty() ? ended : "Morv Bridge stopped: " + rest;
}

// Starting

void BridgeHost::startWanted() {
  wanted_ = true;
  cancelRestart();
  // A start asked for on purpose begins with the shortest delay again, whatever failed before.
  backoff_.reset();
  start();
}

void BridgeHost::start() {
  // The restart timer and released() both come through here, so a start that is no longer wanted,
  // or already made, ends here.
  if (!wanted_ || process_) return;
  // A bridge still ending (it may wait for the head to rest) holds the port
  // and answers its status: the new one starts once it is gone.
  if (!released_.empty()) {
    // released() calls start() again when the last of the old processes is gone.
    state_ = HostState::starting;
    status_.reset();
    notify();
    return;
  }
  const std::optional<std::filesystem::path> binary = options_.findBinary();
  if (!binary) {
    // No restart is scheduled: waiting wouldn't bring the program file into being.
    state_ = HostState::missing;
    message_ = "This copy of Morv doesn't include Morv Bridge.";
    notify();
    return;
  }
  state_ = HostState::starting;
  status_.reset();
  notify();

  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return startFailed("couldn't make " + folder_.string() + ": " + error.message() + ".");
  // Written anew at each start, so a restart picks up whatever settings were saved since.
  if (std::string problem = host_settings::writeConfig(folder_, settings(), options_.port); !problem.empty()) {
    return startFailed(problem);
  }
  // Opened once per host, which empties the file of an earlier run; later restarts add to it.
  if (!logSink_) {
    auto sink = std::make_unique<QFile>(QString::fromStdString((folder_ / "bridge.log").string()));
    if (!sink->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return startFailed("couldn't write " + (folder_ / "bridge.log").string() + ": " +
                         sink->errorString().toStdString() + ".");
    }
    logSink_ = std::move(sink);
  }

  auto* process = new QProcess(this);
  // Set before the launch is confirmed; until started() runs, processStarted_ keeps poll() from
  // asking.
  process_ = process;
  processStarted_ = false;
  process->setWorkingDirectory(QString::fromStdString(folder_.string()));
  process->setProgram(QString::fromStdString(binary->string()));
  // isBridge() recognises a leftover process by exactly this pair of arguments, so the two must
  // change together.
  process->setArguments({"-config", QString::fromStdString(configPath_.string())});
  connect(process, &QProcess::started, this, [this, process] { started(process); });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError failure) {
    // Qt sends no finished signal for a program that failed to start, so the tidying is done here;
    // other errors are left to exited().
    if (failure != QProcess::FailedToStart) return;
    if (released_.count(process)) return released(process);
    if (process != process_) return;
    // Cleared first, or the scheduled start() would take the dead process for a running one and
    // return.
    process_ = nullptr;
    process->deleteLater();
    startFailed(process->errorString().toStdString());
  });
  connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { readOutput(process, 0, false); });
  connect(process, &QProcess::readyReadStandardError, this, [this, process] { readOutput(process, 1, false); });
  connect(process, &QProcess::finished, this,
          [this, process](int exitCode, QProcess::ExitStatus how) { exited(process, exitCode, how); });
  process->start();
}

void BridgeHost::startFailed(const std::string& reason) {
  message_ = "Morv Bridge couldn't start: " + reason;
  // A run time of zero counts as a failure in a row, so repeated failures wait longer and longer.
  scheduleRestart(std::chrono::milliseconds(0));
}

void BridgeHost::started(QProcess* process) {
  // Stopped while still launching: stopProcess() sends its terminate only to a running process, so
  // it is made up for here.
  if (released_.count(process)) {
    process->terminate();
    return;
  }
  if (process != process_) return;
  processStarted_ = true;
  startedAt_ = Clock::now();
  addLog(std::string("Morv started Morv Bridge (") + (settings().share ? "shared on the network" : "this computer only") +
         ")");
  {
    // Lets the next run of the app find this process if the app ends without stopping it.
    std::ofstream pid(folder_ / "bridge.pid", std::ios::binary | std::ios::trunc);
    pid << process->processId();
  }
  pollTimer_.start(scaled(std::chrono::milliseconds(2000)));
  // An early single poll, so a quick bridge shows as running before the first regular poll at 2 s.
  firstPoll_.start(scaled(std::chrono::milliseconds(400)));
}

// Output and log

void BridgeHost::readOutput(QProcess* process, int channel, bool flush) {
  process->setReadChannel(channel == 0 ? QProcess::StandardOutput : QProcess::StandardError);
  // Holds the unfinished line of this channel and process: "ab\ncd" logs "ab" and keeps "cd", and
  // a following "e\n" logs "cde". Splitting bytes before decoding keeps a UTF-8 character that
  // arrives in two reads whole.
  QByteArray& pending = partial_[channel][process];
  pending += process->readAll();
  qsizetype begin = 0;
  for (qsizetype i = 0; i < pending.size(); ++i) {
    if (pending[i] != '\n' && pending[i] != '\r') continue;
    // A CR LF pair gives an empty line between them, which addLog drops.
    addLog(QString::fromUtf8(pending.constData() + begin, i - begin).toStdString());
    begin = i + 1;
  }
  pending.remove(0, begin);
  // At exit a last line without a line break is logged as well, and the entry goes because its
  // key, the process, is about to be deleted.
  if (flush) {
    if (!pending.isEmpty()) addLog(QString::fromUtf8(pending).toStdString());
    partial_[channel].erase(process);
  }
}

// Memory keeps the line without its date and drops the oldest beyond logLimit, while the file gets
// the line as it came.
void BridgeHost::addLog(const std::string& line) {
  static const std::regex date(R"(^\d{4}/\d{2}/\d{2} )");
  std::string stored = std::regex_replace(line, date, "", std::regex_constants::format_first_only);
  if (trimmed(stored).empty()) return;
  log_.push_back(std::move(stored));
  while (log_.size() > logLimit) log_.pop_front();
  if (logSink_) {
    logSink_->write(line.data(), static_cast<qint64>(line.size()));
    logSink_->write("\n", 1);
    // Flushed line by line, so the file is up to date even if the app ends abruptly.
    logSink_->flush();
  }
  notify();
}

// Polling

void BridgeHost::poll(std::function<void()> done) {
  // With no bridge to ask, `done` still runs, so a caller isn't left waiting.
  if (!process_ || !processStarted_) {
    if (done) done();
    return;
  }
  const std::uint64_t generation = clientGeneration_;
  client_->status([this, alive = alive_, generation, done = std::move(done)](BridgeResult<BridgeStatus> result) {
    if (!*alive) return;
    // Calls `done` on leaving this callback by whichever return follows.
    struct Finally {
      const std::function<void()>& done;
      ~Finally() {
        if (done) done();
      }
    } finally{done};
    if (generation != clientGeneration_ || !process_) return;
    // A failed read changes neither state_ nor the last status; an exit is what ends the running
    // state.
    if (result.ok()) {
      status_ = std::move(result.value);
      if (state_ != HostState::running) {
        state_ = HostState::running;
        message_.reset();
      }
      if (setupWatchers_ > 0) {
        client_->setup([this, alive, generation](BridgeResult<BridgeSetup> read) {
          // Checked again because the bridge may have been replaced while this second request was
          // under way.
          if (!*alive || generation != clientGeneration_) return;
          if (read.ok()) {
            setup_ = std::move(read.value);
            notify();
          }
        });
      }
    }
    if (state_ == HostState::running && status_) completeWaiters();
    // After a failed read the last status still counts, so one missed answer during a burn doesn't
    // let the computer sleep.
    keepAwake_.set(jobActive());
    notify();
  });
}

void BridgeHost::completeWaiters() {
  // Taken out first, so a callback that registers a new waiter doesn't alter the map being walked.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& [id, waiter] : waiters) {
    delete waiter.timer;
    waiter.done(true);
  }
}

// Answers at once if the bridge is ready or isn't wanted; otherwise the first good status answers
// true, or a timer answers after 10 s with the state at that moment.
void BridgeHost::whenReady(std::function<void(bool)> done) {
  if (state_ == HostState::running && status_) return done(true);
  if (!wanted_) return done(false);
  const std::uint64_t id = nextWaiter_++;
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, id] {
    const auto found = waiters_.find(id);
    if (found == waiters_.end()) return;
    auto waiter = std::move(found->second);
    waiters_.erase(found);
    // Deleted later because this runs inside the timer's own signal; completeWaiters() is called
    // from a reply and can delete at once.
    waiter.timer->deleteLater();
    waiter.done(state_ == HostState::running && status_.has_value());
  });
  waiters_[id] = {std::move(done), timer};
  timer->start(scaled(std::chrono::milliseconds(10000)));
}

void BridgeHost::watchSetup() {
  // The first watcher asks for a poll right away, and a good status then brings the setup with it.
  if (setupWatchers_++ == 0) poll();
}

void BridgeHost::unwatchSetup() { setupWatchers_ = std::max(0, setupWatchers_ - 1); }

// Exit and restart

void BridgeHost::exited(QProcess* process, int exitCode, QProcess::ExitStatus how) {
  // The rest of both channels is read before anything else, so the bridge's last words are in the
  // log when explainExit() looks for a reason.
  readOutput(process, 0, true);
  readOutput(process, 1, true);
  if (released_.count(process)) return released(process);
  if (process != process_) return;
  process_ = nullptr;
  process->deleteLater();
  pollTimer_.stop();
  firstPoll_.stop();
  status_.reset();
  keepAwake_.set(false);
  // On a crash exit QProcess gives the signal's number where the code would be.
  addLog("Morv Bridge stopped (" + std::string(how == QProcess::CrashExit ? "killed by signal " : "exit code ") +
         std::to_string(exitCode) + ")");
  if (!wanted_) {
    notify();
    return;
  }
  message_ = explainExit(log_, {how == QProcess::CrashExit, exitCode}, options_.port);
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt_);
  // Undoes the scaling, since the backoff counts in unscaled time: at 0.01, a run of 50 ms counts
  // as 5 s.
  scheduleRestart(std::chrono::milliseconds(std::llround(double(ran.count()) / options_.timeScale)));
}

void BridgeHost::scheduleRestart(std::chrono::milliseconds runTime) {
  const std::chrono::milliseconds delay = backoff_.next(runTime);
  state_ = HostState::restarting;
  restartDelay_ = delay;
  // The real moment of the restart, with scaling, while restartDelay_ keeps the unscaled wait.
  restartAt_ = Clock::now() + scaled(delay);
  restartTimer_.start(scaled(delay));
  notify();
}

void BridgeHost::cancelRestart() {
  restartTimer_.stop();
  restartAt_.reset();
  restartDelay_.reset();
}

// Stopping

void BridgeHost::stopProcess() {
  if (!process_) return;
  QProcess* process = process_;
  // Released first, so its exit is not taken for a failure.
  process_ = nullptr;
  released_.insert(process);
  pollTimer_.stop();
  firstPoll_.stop();
  // A bridge that is stopping a laser, or stops its job on SIGTERM, waits up
  // to 5 s for the head to come to rest before its reset: killed sooner it
  // would leave the laser held and unreset.
  const bool stoppingLaser = jobActive() || (status_ && status_->machine.stopping);
  const std::chrono::milliseconds killAfter(stoppingLaser ? 6000 + 5000 : 6000);
  // A process still launching gets its terminate from started(). The kill timer below has the
  // process as its context, so it lapses when the process is deleted.
  if (process->state() == QProcess::Running) process->terminate();
  // An ignored SIGTERM: SIGKILL, and no waiting on the UI thread.
  QTimer::singleShot(scaled(killAfter), process, [process] { process->kill(); });
  std::error_code ignored;
  std::filesystem::remove(folder_ / "bridge.pid", ignored);
  status_.reset();
  setup_.reset();
  keepAwake_.set(false);
  // Requests to the old bridge are abandoned along with its client.
  newClient();
  addLog("Morv stopped Morv Bridge");
}

void BridgeHost::released(QProcess* process) {
  released_.erase(process);
  process->deleteLater();
  // Waits for the last of them, as several may be ending at once after quick stops and starts.
  if (!released_.empty() || process_) return;
  if (wanted_) start();
  auto waiters = std::move(stoppedWaiters_);
  stoppedWaiters_.clear();
  for (auto& waiter : waiters) waiter();
}

void BridgeHost::stop(std::function<void()> stopped) {
  // Cleared before anything else, so neither the restart timer nor released() starts the bridge
  // again.
  wanted_ = false;
  cancelRestart();
  stopProcess();
  state_ = HostState::off;
  message_.reset();
  notify();
  if (!stopped) return;
  // The state is off at once, but `stopped` waits until no process is left.
  if (released_.empty() && !process_) stopped();
  else stoppedWaiters_.push_back(std::move(stopped));
}

// Settings

void BridgeHost::update(const HostSettings& next, std::function<void(std::optional<std::string>)> done) {
  if (!done) done = [](std::optional<std::string>) {};
  const HostSettings current = settings();
  if (next == current) return done(std::nullopt);
  const bool running = process_ != nullptr;
  // During a burn a new name alone gets through; the other changes could need a restart or touch
  // the connection in use.
  if (running && jobActive() &&
      (!next.usb || next.share != current.share || next.port != current.port || next.baud != current.baud)) {
    return done("That can change once the burn finishes.");
  }
  // Saved before it is applied, because start() builds the config from the stored settings.
  next.save(prefs_);
  notify();
  if (!next.usb) {
    stop();
    return done(std::nullopt);
  }
  // With sharing unchanged the running bridge is asked to take the changed values itself; a change
  // of sharing goes on to a restart below.
  if (running && next.share == current.share) {
    std::optional<int> baud;
    std::optional<std::string> name, port;
    if (next.baud != current.baud) baud = next.baud;
    if (next.name != current.name) name = next.name;
    if (next.port != current.port) port = next.port;
    const bool burning = jobActive();
    // Remembered so that the reply can tell whether the same process is still in place.
    QProcess* asked = process_;
    client_->saveSetup(baud, name, port,
                       [this, alive = alive_, asked, burning, done](BridgeResult<std::optional<std::string>> result) {
                         if (!*alive) return;
                         if (result.ok()) {
                           poll();
                           return done(*result.value);
                         }
                         // The bridge was stopped or replaced meanwhile: nothing of this request holds.
                         if (process_ != asked) return done(std::nullopt);
                         // A restart would end the burn; the name waits for the next start.
                         if (burning || jobActive()) return done(result.error->sentence());
                         // The bridge didn't take the change, so it is restarted with the config
                         // written from the saved settings. startWanted() waits for the old
                         // process to end.
                         stopProcess();
                         startWanted();
                         done(std::nullopt);
                       });
    return;
  }
  if (running) stopProcess();
  startWanted();
  done(std::nullopt);
}

// Start of the application

void BridgeHost::launch(std::function<void()> done) {
  if (!signals_) {
    signals_ = new TerminationSignals(this);
    connect(signals_, &TerminationSignals::arrived, this, [this](int) {
      // Further signals are ignored while the first one's exit is under way.
      if (exiting_) return;
      exiting_ = true;
      // Handed to beforeSignalExit if that is set, which then decides when to go on; the
      // application exits once the bridge process is gone.
      auto proceed = [this, alive = alive_] {
        if (!*alive) return;
        stop([this, alive] {
          if (*alive) exitApplication(0);
        });
      };
      if (beforeSignalExit) beforeSignalExit(proceed);
      else proceed();
    });
  }
  // Comes before the start because a leftover bridge could still hold the port.
  endOrphan([this, alive = alive_, done = std::move(done)] {
    if (!*alive) return;
    if (settings().usb) startWanted();
    if (done) done();
  });
}

// Reads the process's command line from /proc. A process that has ended gives no arguments and so
// counts as no bridge.
bool BridgeHost::isBridge(int processId) const {
  std::ifstream file("/proc/" + std::to_string(processId) + "/cmdline", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> arguments;
  std::string all = text.str();
  // Arguments are separated by NUL bytes: "a\0b\0" gives "a" and "b", and a last one without its
  // NUL is taken too.
  for (std::size_t begin = 0, end; begin < all.size(); begin = end + 1) {
    end = all.find('\0', begin);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(begin, end - begin));
  }
  if (arguments.empty() || std::filesystem::path(arguments[0]).filename() != "morv-bridge") return false;
  // Only ours: another bridge the user runs by hand is none of our business.
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-config" && arguments[i + 1] == configPath_.string()) return true;
  }
  return false;
}

// Each way out calls `then`, at once or after the wait, so the launch goes on whatever is found.
void BridgeHost::endOrphan(std::function<void()> then) {
  const std::filesystem::path pidFile = folder_ / "bridge.pid";
  // A process number is a few bytes; anything else there is no file of ours.
  const json_file::Text text = json_file::readText(pidFile, 64);
  if (text.found != json_file::Found::read) return then();
  const std::string number = trimmed(text.bytes);
  int processId = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), processId);
  // Zero and negative numbers must not get through: kill() would take them for whole groups of
  // processes.
  if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size() || processId <= 0) {
    return then();
  }
  // The system may have given the number to another program since, so the command line is checked
  // before any signal is sent.
  if (!isBridge(processId)) {
    std::error_code ignored;
    std::filesystem::remove(pidFile, ignored);
    return then();
  }
  ::kill(processId, SIGTERM);
  waitForOrphan(processId, 0, std::move(then));
}

void BridgeHost::waitForOrphan(int processId, int round, std::function<void()> then) {
  // Up to 30 rounds of 200 ms, 6 s in all unscaled; after that the launch goes on even if the
  // process is still there.
  if (round >= 30 || !isBridge(processId)) {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "bridge.pid", ignored);
    return then();
  }
  QTimer::singleShot(scaled(std::chrono::milliseconds(200)), this,
                     [this, processId, round, then = std::move(then)]() mutable {
                       waitForOrphan(processId, round + 1, std::move(then));
                     });
}
