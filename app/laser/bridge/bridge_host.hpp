#pragma once

// The bridge program run as a child of the application for a laser on this
// computer's USB: its settings file, its start, its log, why it stopped, its
// restarts with a growing delay, live settings changes, its stop, and the
// end of one an earlier run left behind.
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/laser/bridge/bridge_client.hpp"
#include "app/laser/bridge/host_settings.hpp"
#include "app/system/keep_awake.hpp"

class Prefs;
class ProcessRunner;
class QFile;
class TerminationSignals;

enum class HostState { off, starting, running, restarting, missing };
const char* hostStateName(HostState state);

// The wait before restarting a bridge that stopped on its own: 1 s doubled
// per quick failure up to 60 s, and 1 s again after a run of a minute.
struct RestartBackoff {
  static constexpr std::chrono::milliseconds base{1000}, greatest{60000}, resetAfter{60000};
  int attempts = 0;
  std::chrono::milliseconds next(std::chrono::milliseconds runTime);
  void reset() { attempts = 0; }
};

class BridgeHost : public QObject {
  Q_OBJECT

 public:
  static constexpr int standardPort = 8023;
  static constexpr std::size_t logLimit = 200;
  // The local bridge's HTTP port: MORV_BRIDGE_PORT when it holds a port
  // number (tests give each run a port of its own there, so they never meet
  // a bridge the user runs), else standardPort.
  static int localPort();

  struct Options {
    int port = localPort();  // the local bridge's HTTP port
    // Every wait of the host (polls, restarts, the kill, whenReady) is
    // multiplied by this; run times are divided by it. Tests shrink time.
    double timeScale = 1.0;
    ProcessRunner* keepAwakeRunner = nullptr;  // by default a real one
    // Where the program is; by default findBinary().
    std::function<std::optional<std::filesystem::path>()> findBinary;
  };

  BridgeHost(std::filesystem::path dataDir, Prefs& prefs) : BridgeHost(std::move(dataDir), prefs, Options()) {}
  BridgeHost(std::filesystem::path dataDir, Prefs& prefs, Options options);
  ~BridgeHost() override;

  HostState state() const { return state_; }
  const std::optional<std::string>& message() const { return message_; }
  // When the pending restart is due, and its delay in the host's own time.
  const std::optional<std::chrono::steady_clock::time_point>& restartAt() const { return restartAt_; }
  const std::optional<std::chrono::milliseconds>& restartDelay() const { return restartDelay_; }
  // The newest output lines, oldest first, without the bridge's date.
  const std::deque<std::string>& log() const { return log_; }
  const std::optional<BridgeStatus>& status() const { return status_; }
  const std::optional<BridgeSetup>& setup() const { return setup_; }
  bool wanted() const { return wanted_; }
  bool running() const { return process_ != nullptr; }
  HostSettings settings() const;
  // The last status holds a running, paused or error-paused job.
  bool jobActive() const;
  const KeepAwake& keepAwake() const { return keepAwake_; }
  int port() const { return options_.port; }
  const std::filesystem::path& folder() const { return folder_; }

  // Once at start: watch SIGINT and SIGTERM, end a bridge an earlier run
  // left behind, then start the bridge when "usb.on" is set; `done` runs
  // when that has been done.
  void launch(std::function<void()> done = {});
  // Called on SIGINT or SIGTERM before the bridge is stopped; the host
  // goes on when it calls `proceed`. By default it goes on at once.
  std::function<void(std::function<void()> proceed)> beforeSignalExit;
  // How the application ends after such a signal; tests watch it.
  std::function<void(int code)> exitApplication;

  // Applies the "This computer" settings; `done` gets nothing or a sentence.
  void update(const HostSettings& settings, std::function<void(std::optional<std::string>)> done = {});
  // Turns the local bridge off; `stopped` runs once no bridge process of
  // ours is left (SIGKILL follows an ignored SIGTERM after 6 s, 11 s for a
  // bridge that is stopping a laser).
  void stop(std::function<void()> stopped = {});
  // True as soon as the bridge answers its status; false when it is not
  // wanted, or after 10 s.
  void whenReady(std::function<void(bool ready)> done);
  void watchSetup();
  void unwatchSetup();
  // One status read now (while a process runs); `done` runs once the read
  // is over, whatever its outcome, or at once when no process runs.
  void poll(std::function<void()> done = {});

  // The program: `environment` (MORV_BRIDGE) when it is a file, else
  // morv-bridge beside the executable, in its lib folder, or in the Helpers
  // folder of its parent.
  static std::optional<std::filesystem::path> findBinary(const std::optional<std::string>& environment,
                                                         const std::filesystem::path& executableFolder);
  static std::optional<std::filesystem::path> findBinary();
  // How the bridge's process ended.
  struct Exit {
    bool killed = false;  // by a signal, `code` is its number
    int code = 0;
  };
  // Why the bridge stopped: the signal; the line it ended on when it failed
  // to start (its only exits with a line of their own); else the code. Once
  // it serves, its lines are progress and never explain a stop.
  static std::string explainExit(const std::deque<std::string>& lines, Exit how, int port = standardPort);

 signals:
  void changed();

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds scaled(std::chrono::milliseconds span) const;
  void notify();
  void startWanted();
  void start();
  void startFailed(const std::string& reason);
  void started(QProcess* process);
  void exited(QProcess* process, int exitCode, QProcess::ExitStatus how);
  void readOutput(QProcess* process, int channel, bool flush);
  void addLog(const std::string& line);
  void scheduleRestart(std::chrono::milliseconds runTime);
  void cancelRestart();
  void stopProcess();
  void released(QProcess* process);
  void endOrphan(std::function<void()> then);
  void waitForOrphan(int processId, int round, std::function<void()> then);
  bool isBridge(int processId) const;
  void completeWaiters();
  void newClient();

  std::filesystem::path dataDir_;
  std::filesystem::path folder_;
  std::filesystem::path configPath_;
  Prefs& prefs_;
  Options options_;
  HostState state_ = HostState::off;
  std::optional<std::string> message_;
  std::optional<Clock::time_point> restartAt_;
  std::optional<std::chrono::milliseconds> restartDelay_;
  std::deque<std::string> log_;
  std::optional<BridgeStatus> status_;
  std::optional<BridgeSetup> setup_;
  QProcess* process_ = nullptr;
  bool processStarted_ = false;
  std::set<QProcess*> released_;
  std::vector<std::function<void()>> stoppedWaiters_;
  std::map<QProcess*, QByteArray> partial_[2];
  Clock::time_point startedAt_ = Clock::now();
  bool wanted_ = false;
  QTimer restartTimer_;
  QTimer pollTimer_;
  QTimer firstPoll_;
  int setupWatchers_ = 0;
  std::unique_ptr<QFile> logSink_;
  RestartBackoff backoff_;
  KeepAwake keepAwake_;
  BridgeClient* client_ = nullptr;
  std::uint64_t clientGeneration_ = 0;
  struct Waiter {
    std::function<void(bool)> done;
    QTimer* timer;
  };
  std::map<std::uint64_t, Waiter> waiters_;
  std::uint64_t nextWaiter_ = 0;
  TerminationSignals* signals_ = nullptr;
  bool exiting_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
