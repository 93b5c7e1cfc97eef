#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/laser/link/transport.hpp"
#include "app/state/job_lines.hpp"
#include "grbl/protocol.hpp"
#include "grbl/queue.hpp"
#include "grbl/stop.hpp"

enum class LaserConnectionKind { disconnected, connecting, connected, failed };

struct LaserConnection {
  LaserConnectionKind kind = LaserConnectionKind::disconnected;
  std::optional<std::string> error;

  static LaserConnection failed(std::string sentence) { return {LaserConnectionKind::failed, std::move(sentence)}; }
  bool isConnected() const { return kind == LaserConnectionKind::connected && !error; }
  // "connected", "failed(The laser closed the connection)".
  std::string text() const;
  friend bool operator==(const LaserConnection&, const LaserConnection&) = default;
};

enum class JobStateKind { running, paused, pausedOnError, completed, stopped, alarmed, interrupted };

struct JobState {
  JobStateKind kind = JobStateKind::running;
  int line = 0;        // 1-based: pausedOnError and interrupted
  // GRBL's error code (pausedOnError) or alarm code (alarmed); stopped, or
  // interrupted by a stop no report answered: 3 when GRBL answered the
  // stop's reset with ALARM:3, the position lost.
  int code = 0;
  std::string reason;  // interrupted

  static JobState running() { return {}; }
  static JobState paused() { return {JobStateKind::paused, 0, 0, {}}; }
  static JobState completed() { return {JobStateKind::completed, 0, 0, {}}; }
  static JobState stopped() { return {JobStateKind::stopped, 0, 0, {}}; }
  static JobState pausedOnError(int line, int code) { return {JobStateKind::pausedOnError, line, code, {}}; }
  static JobState alarmed(int code) { return {JobStateKind::alarmed, 0, code, {}}; }
  static JobState interrupted(int line, std::string reason) {
    return {JobStateKind::interrupted, line, 0, std::move(reason)};
  }

  // Running, paused or paused on an error: the job still holds the laser.
  bool isActive() const {
    return kind == JobStateKind::running || kind == JobStateKind::paused || kind == JobStateKind::pausedOnError;
  }
  bool isPlainRunning() const { return *this == running(); }
  // "running", "pausedOnError(line 2, error 22)", "alarmed(1)",
  // "interrupted(line 3, Disconnected)".
  std::string text() const;
  friend bool operator==(const JobState&, const JobState&) = default;
};

struct JobProgress {
  std::string name;
  int total = 0;
  int done = 0;  // lines answered: the index of the last answered line + 1
  JobState state;
  QDateTime startedAt;
  std::optional<QDateTime> endedAt;  // when it reached a final state
};

enum class ConsoleKind { sent, received, info, problem };

struct ConsoleLine {
  std::uint64_t seq = 0;  // 1 for the run's first line, rising
  ConsoleKind kind = ConsoleKind::info;
  std::string text;
  friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

// Why send or startJob refused; nothing was queued.
class CommandError : public std::runtime_error {
 public:
  enum Kind { notConnected, jobRunning, restarting, notAnswered, alarmed, inAlarm, stopUnanswered };
  explicit CommandError(Kind kind);
  Kind kind() const { return kind_; }
  // Merely busy (not connected, a job, restarting): the caller's own words
  // serve; otherwise the refusal's sentence says what to do.
  bool isBusy() const { return kind_ == notConnected || kind_ == jobRunning || kind_ == restarting; }

 private:
  Kind kind_;
};

struct BedSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const BedSize&, const BedSize&) = default;
};

// The application's own link to a GRBL 1.1 controller over TCP: link state,
// status, work position, "$" settings, a console, and at most one job it
// streams itself with character counting. Polls status four times a second.
// On the UI thread; emits changed() on every change screens show.
class LaserMachine : public QObject {
  Q_OBJECT

 public:
  using TransportFactory = std::function<std::unique_ptr<TcpTransport>(const std::string& host, int port)>;

  static constexpr int consoleLimit = 500;
  static constexpr std::chrono::milliseconds pollInterval{250};
  static constexpr std::chrono::milliseconds waitStep{100};
  // How long after connecting a GRBL welcome or status must have come, or
  // the port holds no GRBL laser.
  static constexpr std::chrono::milliseconds answerWait{3000};
  static constexpr const char* notGrbl = "Connected, but no GRBL laser answered on that port.";
  // Why a stop ended nothing for sure: no report came after its hold.
  static constexpr const char* stopUnanswered =
      "The laser didn't answer, so it may still be running. Use the laser's own stop or switch it off.";

  // `transportFactory` makes each link's transport; by default a TcpTransport.
  explicit LaserMachine(TransportFactory transportFactory = {}, QObject* parent = nullptr);
  ~LaserMachine() override;

  // Opens a new link, ending the current one first.
  void connect(const std::string& host, int port);
  // Ends the link at the user's request; an active job is interrupted.
  void disconnect();

  // Sends one line by hand (trimmed; a blank line does nothing). A lone
  // "!", "~" or "?" goes as that one real-time byte, with nothing awaited.
  // Throws CommandError.
  void send(const std::string& line);
  // Streams the lines unchanged, as one job. Throws CommandError.
  void startJob(const std::string& name, const JobLines& lines);
  void pause();
  void resume();
  // Feed hold, then a soft reset once a status report asked for after the
  // hold shows the head at rest (up to grbl::RestWait); `done` runs when the
  // reset is sent. Until the banner after it, or restartWait, send and
  // startJob refuse. When no report came after the hold the job ends
  // interrupted with stopUnanswered, and they refuse until the banner
  // answering the reset or a new link.
  void stop(std::function<void()> done = {});
  static constexpr std::chrono::milliseconds restartWait{5000};
  void unlock() { send("$X"); }
  void home() { send("$H"); }
  // A relative jog: dx and dy in mm, feed in mm/min. Throws CommandError.
  void jog(double feed, double dx, double dy);
  void cancelJog();
  // Asks for "$$" and waits up to 3 s for the travel; `done` gets none when
  // the bed size is known, else a sentence.
  void readSettings(std::function<void(std::optional<std::string>)> done);

  bool isConnected() const { return connection_.isConnected(); }
  // A GRBL welcome or status report has come on this link: only then may a
  // burn or a frame go.
  bool hasAnswered() const { return isConnected() && answered_; }
  bool isJobActive() const { return job_ && job_->state.isActive(); }
  // From STOP until the controller has restarted.
  bool isStopping() const;
  // A stop found no report after its hold: until the banner or a new link
  // the laser may still be running, and no job starts.
  bool isStopUnanswered() const { return stopPhase_ == StopPhase::unanswered; }
  bool isStatusStale(const QDateTime& now) const;
  const std::deque<ConsoleLine>& console() const { return console_; }
  // From $130 and $131, when both are numbers above 0.
  std::optional<BedSize> bedSize() const;
  std::optional<double> maxSpindle() const { return number(30); }    // $30: S of full power
  std::optional<double> acceleration() const { return number(120); }  // $120, mm/s²
  std::optional<double> maxRate() const { return number(110); }       // $110, mm/min

  const LaserConnection& connection() const { return connection_; }
  const std::optional<grbl::GrblStatus>& status() const { return status_; }
  const std::optional<grbl::Position>& workPosition() const { return workPosition_; }
  const std::optional<std::string>& banner() const { return banner_; }
  const std::optional<JobProgress>& job() const { return job_; }
  const std::map<int, std::string>& settings() const { return settings_; }
  const std::optional<QDateTime>& lastStatusAt() const { return lastStatusAt_; }
  // The current link's transport, or null.
  TcpTransport* transport() const { return transport_.get(); }

 signals:
  void changed();

 private:
  struct LineTag {
    enum Kind { manual, jobLine, settingsRead };
    Kind kind = manual;
    int index = 0;  // job lines: 0-based
    std::string settingLine;  // cleaned, when it sets "$N=" or restores ("$RST=$", "$RST=*")
  };
  struct Later {
    void operator()(TcpTransport* transport) const;
  };

  void handle(const TransportEvent& event);
  void handleLine(const std::string& line);
  void apply(const grbl::GrblStatus& report);
  void acknowledge(std::optional<int> errorCode);
  void pump();
  void realtime(char byte);
  void connectionLost(std::optional<std::string> reason);
  void endJob(JobState state);
  void log(ConsoleKind kind, std::string text);
  void refuseUnlessReady() const;
  using StopWaiters = std::shared_ptr<std::vector<std::function<void()>>>;
  // A stop's wait between its hold and its reset: it asks for status every
  // waitStep, and each report is looked at as it comes.
  struct StopRound {
    int link = 0;
    std::optional<grbl::ReportTicket> ticket;
    grbl::StopWait wait;
    StopWaiters waiters;
  };
  void stopTick(std::uint64_t generation);
  // True when the stop is over (reset written, or its link gone).
  bool stopStep(bool ask);
  void write(std::string_view bytes);  // to the transport, status requests counted
  void settingsRound(int round, std::function<void(std::optional<std::string>)> done);
  void askSettings();
  void grblAnswered();
  // Asks for "$$" when the settings may have changed and the link is free.
  void rereadSettings();
  bool settingsDue() const;
  // GRBL threw the stop's reset away for a limit alarm's message: once
  // more, unless the banner came meanwhile.
  void resetAgain(std::uint64_t token);
  bool alarmHolds() const { return alarmHeld_ || limitAlarm_; }
  std::optional<double> number(int setting) const;

  TransportFactory transportFactory_;
  LaserConnection connection_;
  std::optional<grbl::GrblStatus> status_;
  std::optional<grbl::Position> workPosition_;
  grbl::Position workOffset_;
  std::optional<std::string> banner_;
  std::optional<JobProgress> job_;
  std::map<int, std::string> settings_;
  std::deque<ConsoleLine> console_;
  std::uint64_t seq_ = 0;
  int link_ = 0;  // counts connects, so a stop's waits never reach a later link
  std::optional<QDateTime> lastStatusAt_;
  grbl::ReportCounter reports_;
  enum class StopPhase { none, holding, restarting, unanswered };
  StopPhase stopPhase_ = StopPhase::none;
  std::chrono::steady_clock::time_point restartUntil_;
  StopWaiters stopWaiters_;  // callers of the stop under way on this link
  std::optional<StopRound> stopRound_;
  std::uint64_t stopGeneration_ = 0;  // ends the ticks of a stop that is over
  // Dropped transports are deleted from the event loop: they may be in the
  // middle of delivering the event that dropped them.
  std::unique_ptr<TcpTransport, Later> transport_;
  grbl::GrblLineSplitter splitter_;
  grbl::CharacterCountingQueue<LineTag> queue_;
  QTimer pollTimer_;
  QTimer answerTimer_;
  bool answered_ = false;       // a welcome or status came on this link
  bool settingsAsked_ = false;  // "$$" went since GRBL last started
  // The settings no line answered since they were read has changed; on a
  // new link none are known.
  grbl::StaleSettings stale_;
  std::uint64_t resetAgainToken_ = 0;  // a banner or a new link voids a pending second reset
  bool resetAgainPending_ = false;
  bool resetAgainUsed_ = false;
  // An alarm came while lines were unanswered: GRBL dropped them.
  bool alarmHeld_ = false;
  // ALARM:1 or ALARM:2 and no banner since: GRBL answers no "?" and must be reset.
  bool limitAlarm_ = false;
  bool settingsInFlight_ = false;  // the link's own "$$" is queued or unanswered
  bool settingsRefused_ = false;   // GRBL refused it: not asked again until a setting changes
  bool stopEndedJob_ = false;      // the job in job_ was ended by the stop under way
};
