#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/snapshot.hpp"
#include "bridge/sync.hpp"
#include "bridge/text.hpp"
#include "grbl/queue.hpp"
#include "grbl/status.hpp"
#include "grbl/stop.hpp"

namespace bridge {

struct Config;
class PortSearch;
class SerialStream;

// The link's waits; tests shorten them.
struct LinkTiming {
  std::chrono::milliseconds statusInterval{250};
  std::chrono::milliseconds settingsFirstWait{300};
  std::chrono::milliseconds settingsRetry{5000};
  std::chrono::milliseconds searchRetry{3000};
  std::chrono::milliseconds commandWait{5000};
  std::chrono::milliseconds homingWait{60000};
  // A stop asks for status this often while it waits for the head to come
  // to rest; with laser mode off it waits no longer than stopWaitLaserOff.
  std::chrono::milliseconds stopCheck{100};
  std::chrono::milliseconds stopWaitLaserOff{1000};
  // After a stop's soft reset the link waits this long at most for the banner.
  std::chrono::milliseconds restartWait{5000};
  // GRBL threw the reset away for a limit alarm's message: reset again.
  std::chrono::milliseconds resetAgainAfter = grbl::resetAgainAfter;
};

using Clock = std::function<TimePoint()>;

// Receives a copy of every byte the laser sends: a raw-port client.
class RawSink {
 public:
  virtual ~RawSink() = default;
  // Queues bytes without waiting; false when the queue is full.
  virtual bool Offer(std::string_view bytes) = 0;
  // Ends the client. Called with the state lock held: it must not call the Machine.
  virtual void Close() = 0;
};

enum class RawRole { NoLaser, Control, Watch };

struct StartedJob {
  std::optional<Job> job;  // the new job, on success
  std::string error;
};

struct CommandReply {
  std::vector<std::string> replies;  // GRBL's lines, the last "ok" or "error:…" on success
  std::string error;                 // "" or why there is no whole answer
};

// The bridge's one laser link. Everything else reaches the laser through its
// public operations; each takes the state lock itself and hands out copies.
class Machine {
 public:
  explicit Machine(LogFunction log, LinkTiming timing = {}, Clock clock = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Searches, attaches and reads until the quit signal; a connection that is
  // attached when it comes ends first.
  void RunSerial(PortSearch& search, const std::function<Config()>& settings, const Signal& quit);
  // Runs one connection on an open port until reading fails; closes the port
  // and returns the read error.
  std::string Attach(std::unique_ptr<SerialStream> port, std::string name, int baud,
                     std::string banner);

  // Streams cleaned lines (at least one) with character counting.
  StartedJob StartJob(std::string name, std::vector<std::string> lines);
  // Sends one line and waits for GRBL's answer (5 s, 60 s for homing).
  CommandReply Command(std::string_view line);
  void Pause();
  // "" or "nothing is paused".
  std::string Resume();
  // Who asked for a stop, as the ended job's message tells it.
  enum class StopCause { Pressed, Shutdown };
  // Feed hold, and an active job ended with "stop pressed at line N", or for
  // the bridge's own shutdown "the bridge shut down at line N"; returns
  // then. The wait for the head to come to rest and the soft reset follow on
  // a thread of their own; until the banner after it (or restartWait) the
  // link refuses commands. When no report came after the hold the laser may
  // still be running: the link refuses until the banner or a new link, and
  // the ended job's message says so.
  void Stop(StopCause cause = StopCause::Pressed);
  // Waits until a stop under way has written its soft reset.
  void FinishStop();
  // Lets go of the port so the next search uses new settings: "", the close
  // failure, or a refusal while a job or another program uses the laser.
  std::string Disconnect();
  bridge::Snapshot Snapshot() const;

  // Raw-port clients. Join registers `sink` unless no laser is attached: it
  // controls when the link is free, else it watches and gets the
  // watching-only message first. Leave unregisters it and hands control back.
  RawRole JoinRaw(RawSink& sink);
  void LeaveRaw(RawSink& sink, RawRole role);
  // A controller's bytes go to the laser as they are; a watcher's only
  // soft reset, feed hold and status request, and cycle start unless it
  // would undo a pause given here or move a head held after an error.
  void FromRawClient(RawRole role, std::string_view bytes);

 private:
  // The counter's way to the laser: the attached port, under mu_.
  class PortTransport : public grbl::Transport {
   public:
    explicit PortTransport(Machine& machine) : machine_(machine) {}
    bool Write(std::string_view bytes) override { return machine_.writeLocked(bytes); }

   private:
    Machine& machine_;
  };

  // Link (machine.cpp).
  void poll(const Signal& done);
  std::string read(SerialStream& port);
  void handleLine(std::string_view line);
  void readSettingsUntilKnown(const Signal& done);
  bool readSettings(const Signal& done);
  MachineInfo infoLocked() const;
  // A caller other than the link's own settings read waits for that read
  // (a moment) rather than finding the link busy.
  void awaitSettingsReadLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until);
  // A line answered since the settings were read has changed some, and the
  // link may read them now: it is free and GRBL Idle or in alarm.
  bool settingsDueLocked() const;
  void awaitSettingsDue(const Signal& done);
  void logSettingsLocked();
  // The soft reset again, when GRBL threw the stop's away (see resetAgainAfter).
  void resetAgainLocked();
  // Adds words to the message of the job the stop under way ended, and logs them.
  void tellStoppedJobLocked(const std::string& words);
  std::string busyReason() const;  // caller holds mu_
  void offerReply(std::string line);
  bool writeLocked(std::string_view bytes);
  bool freeLocked() const {
    return controller_ == Controller::None && flight_.Empty() && !stoppingLocked() && !limitAlarm_;
  }
  // From a stop's feed hold until the banner after its reset, or restartWait.
  bool stoppingLocked() const;

  // Streaming (job.cpp).
  void pumpLocked();
  void ackLocked(int code);
  void endJobLocked(JobState state, std::string message);
  // A job running or paused follows the laser into and out of a feed hold
  // that someone else (a raw-port watcher) gave; `before` is the last state.
  void followHoldLocked(std::string_view before);

  // Commands (control.cpp).
  enum class Asker { Client, SettingsRead };
  CommandReply command(std::string cleaned, const Signal* abandon, Asker asker = Asker::Client);
  CommandReply realtimeCommand(char byte);
  // "" when the link is free for a command now, else the refusal.
  std::string claimLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                          Asker asker);
  void restAndReset();

  const LogFunction logf_;
  const LinkTiming timing_;
  const Clock now_;

  mutable std::mutex mu_;
  SerialStream* port_ = nullptr;  // owned by the running Attach
  std::string portName_;
  int baud_ = 0;
  std::string banner_;
  grbl::Status status_;
  std::optional<TimePoint> statusAt_;
  grbl::Axes wco_{};
  Controller controller_ = Controller::None;
  std::optional<Job> job_;
  std::vector<std::string> lines_;  // the current job's, until it ends
  std::vector<bool> alone_;
  PortTransport transport_{*this};
  // Lines in flight, tagged with their job line or -1 for an interactive command.
  grbl::CharacterCounter flight_{transport_};
  std::int64_t next_ = 0;
  // The current job was paused by Pause, not by a hold someone else gave.
  bool pausedHere_ = false;
  std::vector<RawSink*> sinks_;
  ReplyQueue replies_{256};
  std::map<int, std::string> settings_;
  // The settings no line answered since they were read has changed: at
  // attach none are known.
  grbl::StaleSettings stale_;
  bool readingSettings_ = false;  // the link's own "$$" is under way
  std::string commandLine_;       // the interactive command in flight
  grbl::ReportCounter reports_;
  // An alarm came while lines were in flight: GRBL dropped them.
  bool alarmHeld_ = false;
  // ALARM:1 or ALARM:2 and no banner since: GRBL answers no "?" and must be reset.
  bool limitAlarm_ = false;
  // Unanswered: the reset went without any report after the hold; the link
  // refuses until the banner or a new link.
  enum class StopPhase { None, Holding, Restarting, Unanswered };
  StopPhase stopPhase_ = StopPhase::None;
  bool stopEndedJob_ = false;  // the job in job_ was ended by the stop under way
  std::chrono::steady_clock::time_point restartUntil_;
  // GRBL's "Reset to continue" came after the stop's reset: the time to
  // reset once more unless a banner comes first.
  std::optional<std::chrono::steady_clock::time_point> resetAgainAt_;
  bool resetAgainUsed_ = false;
  std::condition_variable stopChanged_;  // with mu_: a report, the reset, the port gone
  std::thread stopper_;
  std::mutex writeMu_;  // taken inside mu_, never the other way round
};

}  // namespace bridge
