#pragma once

// The live view of the bridge in use: its last status, whether it answers,
// and every action on it done one way (mark busy, act, re-read the status,
// hand back a sentence or nothing).
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/laser/bridge/bridge_client.hpp"
#include "app/state/job_lines.hpp"

class CameraFeed;

// Estimates the time left of the bridge's running job from the lines done
// over the last minute.
class JobPace {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit JobPace(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  // Called with the status's job after every good status read.
  void record(const std::optional<BridgeJob>& job);
  // Seconds left at the recent pace; none before 5 s of progress.
  std::optional<double> remaining(const BridgeJob& job) const;
  std::size_t sampleCount() const { return samples_.size(); }

  static constexpr std::chrono::seconds window{60};

 private:
  struct Sample {
    std::chrono::steady_clock::time_point time;
    std::int64_t done = 0;
  };
  Clock clock_;
  std::deque<Sample> samples_;
  std::optional<BridgeTime> jobStart_;
};

// A job the bridge was running when last seen whose end this computer never
// saw: the bridge answered again without any job (it restarted), or with
// another job in its place, so how the job ended can't be known.
struct UnseenJobEnd {
  enum class Why { bridgeRestarted, anotherJobSince };
  BridgeJob job;  // as the bridge last reported it
  Why why = Why::bridgeRestarted;
};

class BridgeController : public QObject {
  Q_OBJECT
 public:
  // What an action is: a request (or several) on the client that ends by
  // calling `finished` with its failure, if any.
  using Action = std::function<void(BridgeClient& client, std::function<void(std::optional<BridgeError>)> finished)>;
  // Nothing on success, else the sentence to show.
  using Done = std::function<void(std::optional<std::string>)>;

  BridgeController(std::string host, bool isLocal, int port, QObject* parent = nullptr);
  ~BridgeController() override;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  bool isLocal() const { return isLocal_; }
  BridgeClient& client() { return *client_; }
  CameraFeed& camera() { return *camera_; }
  const std::optional<BridgeStatus>& status() const { return status_; }
  bool online() const { return online_; }
  const std::optional<std::string>& error() const { return error_; }
  // True while any action is under way, however many overlap.
  bool busy() const { return busyCount_ > 0; }
  const std::optional<std::string>& sendingJob() const { return sendingJob_; }
  const JobPace& pace() const { return pace_; }
  JobPace& pace() { return pace_; }
  bool disposed() const { return disposed_; }
  // The name in the last status, else the host.
  std::string bridgeName() const;
  // When the last status was read; none before the first.
  const std::optional<BridgeTime>& answeredAt() const { return answeredAt_; }
  // The running job that went missing between two statuses; it stays until
  // the job in the bridge's status changes again.
  const std::optional<UnseenJobEnd>& unseenJobEnd() const { return unseenJobEnd_; }

  // Reads the status once; the failure goes to the caller.
  void connectToBridge(std::function<void(std::optional<BridgeError>)> done);
  // Reads the status once; never fails; `then` runs afterwards whatever happened.
  void refresh(std::function<void()> then = {});
  void perform(Action action, Done done);
  // Uploads the job's text as it is held; a caller's vector of lines converts.
  void run(const std::string& name, const JobLines& lines, Done done);
  void command(const std::string& line, Done done);
  void startPolling();
  void stopPolling();
  // After this nothing notifies and the client is closed.
  void dispose();

  // The wait between the end of one poll and the start of the next.
  std::chrono::milliseconds pollInterval{500};

 signals:
  void changed();

 private:
  void notify();
  void poll(std::uint64_t generation);
  // A good status replaces the last one.
  void take(BridgeStatus status);

  std::string host_;
  int port_;
  bool isLocal_;
  BridgeClient* client_;
  std::unique_ptr<CameraFeed> camera_;
  std::optional<BridgeStatus> status_;
  std::optional<BridgeTime> answeredAt_;
  std::optional<UnseenJobEnd> unseenJobEnd_;
  // The job in place when the unseen end was found (none: no job).
  std::optional<std::pair<std::string, BridgeTime>> jobSince_;
  bool online_ = true;
  std::optional<std::string> error_;
  int busyCount_ = 0;
  std::optional<std::string> sendingJob_;
  JobPace pace_;
  bool disposed_ = false;
  int pollCount_ = 0;
  std::uint64_t generation_ = 0;
  QTimer pollTimer_;
};
