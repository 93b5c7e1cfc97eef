// Interactive commands and job control.
#include "bridge/machine.hpp"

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
  {
    std::lock_guard lock(mu_);
    if (job_) next_ = job_->total;
    writeLocked("!");
  }
  for (int check = 0; check < timing_.stopChecks; ++check) {
    std::string state;
    {
      std::lock_guard lock(mu_);
      state = status_.state;
    }
    if (state == "Hold:0" || state == "Idle" || state == "Alarm") break;
    std::this_thread::sleep_for(timing_.stopCheck);
  }
  std::lock_guard lock(mu_);
  if (job_ && IsActive(job_->state)) {
    const char* what = cause == StopCause::Shutdown ? "the bridge shut down at line " : "stop pressed at line ";
    endJobLocked(JobState::Stopped, what + grbl::FormatInt(job_->done));
  }
  writeLocked("\x18");
  flight_.Clear();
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
