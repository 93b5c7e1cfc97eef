// Interactive commands and job control.
#include "bridge/machine.hpp"

#include <algorithm>
#include <thread>

#include "bridge/serial.hpp"
#include "grbl/lines.hpp"
#include "grbl/text.hpp"

namespace bridge {

CommandReply Machine::Command(std::string_view line) {
  std::string cleaned = grbl::CleanLine(line);
  if (cleaned.empty()) return {{}, "empty command"};
  if (std::string problem = grbl::CheckCommandLine(cleaned); !problem.empty()) return {{}, problem};
  return command(std::move(cleaned), nullptr);
}

CommandReply Machine::command(std::string cleaned, const Signal* abandon) {
  std::uint64_t round = 0;
  {
    std::lock_guard lock(mu_);
    if (port_ == nullptr) return {{}, "no laser is connected to the bridge"};
    if (!freeLocked()) return {{}, "the laser is busy: " + busyReason()};
    round = replies_.Restart();
    flight_.SendNow(cleaned, -1);
  }
  const auto limit = StartsWith(cleaned, "$H") ? timing_.homingWait : timing_.commandWait;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  CommandReply reply;
  while (auto answer = replies_.Take(round, deadline, abandon)) {
    reply.replies.push_back(std::move(*answer));
    const std::string& last = reply.replies.back();
    if (last == "ok" || StartsWith(last, "error:")) return reply;
  }
  reply.error = "the laser didn't answer";
  return reply;
}

void Machine::Pause() {
  std::lock_guard lock(mu_);
  if (!job_ || job_->state != JobState::Running) return;
  writeLocked("!");
  job_->state = JobState::Paused;
  pausedHere_ = true;
}

std::string Machine::Resume() {
  std::lock_guard lock(mu_);
  if (!job_ || job_->state != JobState::Paused) return "nothing is paused";
  writeLocked("~");
  job_->state = JobState::Running;
  pausedHere_ = false;
  pumpLocked();
  return "";
}

void Machine::Stop(StopCause cause) {
  std::lock_guard lock(mu_);
  if (job_) next_ = job_->total;
  writeLocked("!");
  if (job_ && IsActive(job_->state)) {
    const char* what = cause == StopCause::Shutdown ? "the bridge shut down at line " : "stop pressed at line ";
    endJobLocked(JobState::Stopped, what + grbl::FormatInt(job_->done));
  }
  // A stop under way resets anyway; without a laser there is nothing to reset.
  if (port_ == nullptr || stoppingLocked()) return;
  stopPhase_ = StopPhase::Holding;
  // The last one has written its reset and holds no lock any more.
  if (stopper_.joinable()) stopper_.join();
  stopper_ = std::thread([this] { restAndReset(); });
}

// Resetting GRBL while the head still moves loses its position (ALARM:3), so
// the reset waits for a report, asked for after the hold, that the head is at
// rest; reports from before the hold prove nothing.
void Machine::restAndReset() {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + grbl::RestWait(settings_, timing_.stopWaitLaserOff);
  std::uint64_t ticket = 0;
  auto nextAsk = std::chrono::steady_clock::now();
  while (port_ != nullptr) {
    const std::string& state = status_.state;
    if (reports_.Answered(ticket) && (state == "Hold:0" || state == "Idle" || state == "Alarm")) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (now >= nextAsk) {
      if (writeLocked("?") && ticket == 0) ticket = reports_.Ticket();
      nextAsk = now + timing_.stopCheck;
    }
    stopChanged_.wait_until(lock, std::min(deadline, nextAsk));
  }
  writeLocked("\x18");
  flight_.Clear();
  stopPhase_ = StopPhase::Restarting;
  restartUntil_ = std::chrono::steady_clock::now() + timing_.restartWait;
  stopChanged_.notify_all();
}

void Machine::FinishStop() {
  std::unique_lock lock(mu_);
  stopChanged_.wait(lock, [this] { return stopPhase_ != StopPhase::Holding; });
  if (stopper_.joinable()) stopper_.join();
}

bool Machine::stoppingLocked() const {
  if (stopPhase_ == StopPhase::Holding) return true;
  return stopPhase_ == StopPhase::Restarting && std::chrono::steady_clock::now() < restartUntil_;
}

std::string Machine::Disconnect() {
  std::lock_guard lock(mu_);
  if (port_ == nullptr) return "";
  if (controller_ != Controller::None || (job_ && IsActive(job_->state))) {
    return "a job or another program is using it now";
  }
  logf_("letting go of the laser on " + portName_ + " for new settings");
  return port_->Close();
}

}  // namespace bridge
