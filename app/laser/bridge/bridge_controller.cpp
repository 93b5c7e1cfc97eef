/*
 * Keeps a current picture of one bridge by reading its status, and wraps actions so that the
 * status is read again after them. Good replies go through take(), which swaps in the new status
 * and notices a running job that vanished in between, and then through notify() to the changed
 * signal. run() and command() are built on perform(), which counts overlapping actions. Polling is
 * a chain of single-shot timers, and a generation number keeps an ended chain from going on. After
 * dispose() callbacks still run, but nothing is signalled any more.
 */
#include "app/laser/bridge/bridge_controller.hpp"

#include <algorithm>

#include "app/laser/bridge/camera_feed.hpp"

// A pause or a missing job empties the samples, so time standing still doesn't lower the pace.
void JobPace::record(const std::optional<BridgeJob>& job) {
  if (!job || job->state != BridgeJobState::running) {
    samples_.clear();
    return;
  }
  if (jobStart_ != job->startedAt) {
    jobStart_ = job->startedAt;
    samples_.clear();
  }
  auto now = clock_();
  // The trimming below leaves at least two samples, however old, because remaining() needs a span
  // between two of them.
  samples_.push_back({now, job->done});
  while (samples_.size() > 2 && now - samples_.front().time > window) samples_.pop_front();
}

// Divides the lines left by the pace between the oldest and newest sample: 200 lines done, then
// 300 ten seconds later, is 10 lines a second, so a job at 300 of 1300 has 100 s left.
std::optional<double> JobPace::remaining(const BridgeJob& job) const {
  if (job.state != BridgeJobState::running || jobStart_ != job.startedAt || samples_.empty()) return std::nullopt;
  double span = std::chrono::duration<double>(samples_.back().time - samples_.front().time).count();
  double lines = static_cast<double>(samples_.back().done - samples_.front().done);
  // Also keeps the divisions below from meeting a zero span or a zero pace.
  if (span < 5 || lines <= 0) return std::nullopt;
  double left = static_cast<double>(std::max<std::int64_t>(0, job.total - job.done));
  return left / (lines / span);
}

BridgeController::BridgeController(std::string host, bool isLocal, int port, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      port_(port),
      isLocal_(isLocal),
      client_(new BridgeClient(host_, port_, this)),
      camera_(std::make_unique<CameraFeed>(*client_)) {
  pollTimer_.setSingleShot(true);
  pollTimer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
  connect(&pollTimer_, &QTimer::timeout, this, [this] { poll(generation_); });
  connect(camera_.get(), &CameraFeed::changed, this, [this] {
    if (!disposed_) emit changed();
  });
}

BridgeController::~BridgeController() { dispose(); }

std::string BridgeController::bridgeName() const { return status_ ? status_->bridge.name : host_; }

namespace {
// A job is the same job while its name and start stay.
std::optional<std::pair<std::string, BridgeTime>> identity(const std::optional<BridgeJob>& job) {
  if (!job) return std::nullopt;
  return std::pair{job->name, job->startedAt};
}
}  // namespace

void BridgeController::take(BridgeStatus status) {
  // A copy, because status_ is replaced below while the old job is still needed.
  const std::optional<BridgeJob> before = status_ ? status_->machine.job : std::nullopt;
  const auto now = identity(status.machine.job);
  // A job that ends but stays in the status keeps its name and start, so its end counts as seen.
  if (before && before->isActive() && identity(before) != now) {
    unseenJobEnd_ = UnseenJobEnd{*before, now ? UnseenJobEnd::Why::anotherJobSince
                                              : UnseenJobEnd::Why::bridgeRestarted};
    jobSince_ = now;
  } else if (unseenJobEnd_ && jobSince_ != now) {
    // With A lost and B in its place, the notice about A stays while B is reported and goes once B
    // gives way.
    unseenJobEnd_.reset();
  }
  status_ = std::move(status);
  answeredAt_ = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

void BridgeController::notify() {
  if (!disposed_) emit changed();
}

// Unlike refresh(), a failure here leaves online_ and error_ as they were and goes to the caller
// alone.
void BridgeController::connectToBridge(std::function<void(std::optional<BridgeError>)> done) {
  client_->status([this, done = std::move(done)](BridgeResult<BridgeStatus> result) {
    if (!result.ok()) return done(result.error);
    if (disposed_) return done(BridgeError(bridge_sentence::unreachable));
    take(std::move(*result.value));
    online_ = true;
    error_.reset();
    notify();
    done(std::nullopt);
  });
}

void BridgeController::refresh(std::function<void()> then) {
  client_->status([this, then = std::move(then)](BridgeResult<BridgeStatus> result) {
    if (!disposed_) {
      if (result.ok()) {
        take(std::move(*result.value));
        pace_.record(status_->machine.job);
        online_ = true;
        error_.reset();
      } else {
        // status_ is kept, so the last known state can still be shown while the bridge is offline.
        online_ = false;
        error_ = result.error->sentence();
      }
      notify();
    }
    if (then) then();
  });
}

void BridgeController::perform(Action action, Done done) {
  ++busyCount_;
  notify();
  action(*client_, [this, done = std::move(done)](std::optional<BridgeError> failure) {
    std::optional<std::string> sentence;
    if (failure) sentence = failure->sentence();
    // Runs after the status was read again, so busy() stays true until then; the caller gets the
    // action's own failure, not that of the re-read.
    auto finish = [this, done, sentence] {
      --busyCount_;
      notify();
      done(sentence);
    };
    if (disposed_) return finish();
    refresh(finish);
  });
}

namespace {
template <class T>
std::function<void(BridgeResult<T>)> finishing(std::function<void(std::optional<BridgeError>)> finished) {
  return [finished = std::move(finished)](BridgeResult<T> result) { finished(result.error); };
}
}  // namespace

void BridgeController::run(const std::string& name, const JobLines& lines, Done done) {
  sendingJob_ = name;
  notify();
  // Borrowing `lines` by reference works because perform() calls the action before it returns.
  perform(
      [name, &lines](BridgeClient& client, auto finished) {
        client.startJob(name, lines, finishing<BridgeJob>(std::move(finished)));
      },
      [this, done = std::move(done)](std::optional<std::string> sentence) {
        sendingJob_.reset();
        notify();
        // Not a failure for sure: the job may be waiting in a bridge that froze.
        if (sentence == bridge_sentence::timedOut) sentence = bridge_sentence::uploadTimedOut;
        done(std::move(sentence));
      });
}

void BridgeController::command(const std::string& line, Done done) {
  perform(
      [line](BridgeClient& client, auto finished) {
        client.command(line, finishing<std::vector<std::string>>(std::move(finished)));
      },
      std::move(done));
}

void BridgeController::startPolling() {
  if (disposed_) return;
  // Callers are counted: the first starts the one chain of polls, and the last stopPolling() ends
  // it.
  if (++pollCount_ != 1) return;
  ++generation_;
  poll(generation_);
}

void BridgeController::stopPolling() {
  pollCount_ = std::max(0, pollCount_ - 1);
  if (pollCount_ > 0) return;
  ++generation_;
  pollTimer_.stop();
}

void BridgeController::poll(std::uint64_t generation) {
  if (generation != generation_ || disposed_) return;
  // The timer starts once the reply is in, so a slow bridge never has two polls of one chain open.
  refresh([this, generation] {
    if (generation == generation_ && !disposed_) pollTimer_.start(pollInterval);
  });
}

void BridgeController::dispose() {
  if (disposed_) return;
  // Set before the client is closed, so callbacks that fail because of the closing find it true.
  disposed_ = true;
  ++generation_;
  pollTimer_.stop();
  camera_->dispose();
  client_->close();
}
