// Interactive commands and job control.
#include "bridge/machine.hpp"

#include <algorithm>
#include <thread>

#include "bridge/serial.hpp"
#include "grbl/codes.hpp"
#include "grbl/lines.hpp"
#include "grbl/text.hpp"
#include "grbl/words.hpp"

namespace bridge {

CommandReply Machine::Command(std::string_view line) {
  std::string cleaned = grbl::CleanLine(line);
  if (cleaned.empty()) return {{}, "empty command"};
  if (std::string problem = grbl::CheckCommandLine(cleaned); !problem.empty()) return {{}, problem};
  // GRBL would act on it the moment it arrived and take the rest as a line.
  if (std::string inside = grbl::RealtimeInsideLine(cleaned); !inside.empty()) {
    return {{}, "that command holds " + inside};
  }
  if (cleaned.size() == 1 && grbl::IsRealtime(static_cast<unsigned char>(cleaned[0]))) {
    return realtimeCommand(cleaned[0]);
  }
  return command(std::move(cleaned), nullptr);
}

std::string Machine::claimLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                                 Asker asker) {
  if (port_ == nullptr) return "no laser is connected to the bridge";
  if (asker == Asker::Client) awaitSettingsReadLocked(lock, deadline);
  if (port_ == nullptr) return "no laser is connected to the bridge";
  if (!freeLocked()) return "the laser is busy: " + busyReason();
  return "";
}

// A real-time byte on its own: GRBL answers it with no "ok", so nothing is
// awaited (a status request's answer shows in the snapshot).
CommandReply Machine::realtimeCommand(char byte) {
  std::unique_lock lock(mu_);
  if (std::string refusal = claimLocked(lock, std::chrono::steady_clock::now() + timing_.commandWait, Asker::Client);
      !refusal.empty()) {
    return {{}, std::move(refusal)};
  }
  writeLocked(std::string_view(&byte, 1));
  return {};
}

CommandReply Machine::command(std::string cleaned, const Signal* abandon, Asker asker) {
  const auto limit = StartsWith(cleaned, "$H") ? timing_.homingWait : timing_.commandWait;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint64_t round = 0;
  {
    std::unique_lock lock(mu_);
    if (std::string refusal = claimLocked(lock, deadline, asker); !refusal.empty()) return {{}, std::move(refusal)};
    round = replies_.Begin();
    flight_.SendNow(cleaned, -1);
    commandLine_ = cleaned;
  }
  // What this command didn't take goes with it; a later one's answer is its own.
  struct EndRound {
    ReplyQueue& replies;
    std::uint64_t round;
    ~EndRound() { replies.End(round); }
  } endRound{replies_, round};
  CommandReply reply;
  while (auto answer = replies_.Take(round, deadline, abandon)) {
    reply.replies.push_back(std::move(*answer));
    const std::string& last = reply.replies.back();
    if (last == "ok" || StartsWith(last, "error:")) return reply;
    // GRBL dropped the line for the alarm: it stays in flight, unanswered.
    if (StartsWith(last, "ALARM:")) {
      const int code = grbl::ParseWhole(std::string_view(last).substr(6)).value_or(0);
      reply.error = "the laser stopped on an alarm: " + grbl::Describe(grbl::alarmTexts, code) +
                    ": press STOP to reset it, then Unlock";
      return reply;
    }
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
  const bool ending = job_ && IsActive(job_->state);
  if (ending) {
    const char* what = cause == StopCause::Shutdown ? "the bridge shut down at line " : "stop pressed at line ";
    endJobLocked(JobState::Stopped, what + grbl::FormatInt(job_->done));
  }
  // A stop under way resets anyway; without a laser there is nothing to reset.
  if (port_ == nullptr || stoppingLocked()) return;
  stopPhase_ = StopPhase::Holding;
  stopEndedJob_ = ending;
  // The last one has written its reset and holds no lock any more.
  if (stopper_.joinable()) stopper_.join();
  stopper_ = std::thread([this] { restAndReset(); });
}

// Resetting GRBL while the head still moves loses its position (ALARM:3), so
// the reset waits for a report, asked for after the hold, that the head is at
// rest; reports from before the hold prove nothing.
void Machine::restAndReset() {
  using Next = grbl::StopWait::Next;
  std::unique_lock lock(mu_);
  const auto start = std::chrono::steady_clock::now();
  const grbl::StopWait wait(settings_, stale_, timing_.stopWaitLaserOff, start);
  std::optional<grbl::ReportTicket> ticket;
  auto nextAsk = start;
  Next next = Next::Wait;
  while (port_ != nullptr) {
    const auto now = std::chrono::steady_clock::now();
    const bool fresh = ticket && reports_.Answered(*ticket);
    next = wait.Decide(fresh, grbl::HeadOf(status_.state), limitAlarm_, now);
    if (next != Next::Wait) break;
    if (now >= nextAsk) {
      if (writeLocked("?") && !ticket) ticket = reports_.Ticket();
      nextAsk = now + timing_.stopCheck;
    }
    stopChanged_.wait_until(lock, std::min(wait.Due(now), nextAsk));
  }
  // Even unanswered: a controller that comes back takes the reset first.
  writeLocked("\x18");
  flight_.Clear();
  if (next == Next::ResetUnanswered && port_ != nullptr) {
    stopPhase_ = StopPhase::Unanswered;
    tellStoppedJobLocked("the laser didn't answer, so it may still be running: use the laser's own stop or switch it off");
  } else {
    stopPhase_ = StopPhase::Restarting;
    restartUntil_ = std::chrono::steady_clock::now() + timing_.restartWait;
  }
  resetAgainAt_.reset();
  resetAgainUsed_ = false;
  stopChanged_.notify_all();
}

void Machine::tellStoppedJobLocked(const std::string& words) {
  if (!stopEndedJob_ || !job_) {
    logf_("after the stop, " + words);
    return;
  }
  job_->message += "; " + words;
  logf_("job " + Quote(job_->name) + " " + std::string(JobStateText(job_->state)) + ": " + job_->message);
}

void Machine::FinishStop() {
  std::unique_lock lock(mu_);
  stopChanged_.wait(lock, [this] { return stopPhase_ != StopPhase::Holding; });
  if (stopper_.joinable()) stopper_.join();
}

bool Machine::stoppingLocked() const {
  if (stopPhase_ == StopPhase::Holding || stopPhase_ == StopPhase::Unanswered) return true;
  // A second reset still to come keeps it restarting.
  return stopPhase_ == StopPhase::Restarting &&
         (resetAgainAt_.has_value() || std::chrono::steady_clock::now() < restartUntil_);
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
