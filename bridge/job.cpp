// Job streaming with GRBL's character counting.
#include "bridge/machine.hpp"

#include "grbl/codes.hpp"
#include "grbl/lines.hpp"
#include "grbl/queue.hpp"
#include "grbl/stop.hpp"
#include "grbl/text.hpp"

namespace bridge {

StartedJob Machine::StartJob(std::string name, std::vector<std::string> lines) {
  std::unique_lock lock(mu_);
  if (port_ == nullptr) return {std::nullopt, "no laser is connected to the bridge"};
  // A stop in the job relies on the settings: one changed just before is
  // read first (a moment), else the job starts with it marked not known.
  // GRBL takes a setting only when idle, yet the newest report may be from
  // before its answer and still say "Run": the read waits on one asked for
  // from here.
  const grbl::ReportTicket fresh = reports_.Next();
  stopChanged_.notify_all();
  stopChanged_.wait_until(lock, std::chrono::steady_clock::now() + timing_.commandWait, [&] {
    return port_ == nullptr ||
           (!readingSettings_ && !settingsDueLocked() && (!stale_.Any() || reports_.Answered(fresh)));
  });
  if (port_ == nullptr) return {std::nullopt, "no laser is connected to the bridge"};
  if (!freeLocked()) return {std::nullopt, "the laser is busy: " + busyReason()};
  if (lines.empty()) return {std::nullopt, "there's no G-code in it"};
  // GRBL refuses every line in alarm but these two.
  if (statusAt_ && StartsWith(status_.state, "Alarm") && !StartsWith(lines.front(), "$H") && lines.front() != "$X") {
    return {std::nullopt, "the laser is in alarm: Unlock or home it first"};
  }

  Job job;
  job.name = std::move(name);
  job.total = static_cast<std::int64_t>(lines.size());
  job.state = JobState::Running;
  job.startedAt = now_();
  job_ = job;
  alone_.assign(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) alone_[i] = grbl::WritesEEPROM(lines[i]);
  lines_ = std::move(lines);
  controller_ = Controller::Job;
  next_ = 0;
  pausedHere_ = false;
  stopEndedJob_ = false;
  logf_("job " + Quote(job_->name) + " started: " + grbl::FormatInt(job_->total) + " lines");
  pumpLocked();
  return {*job_, ""};
}

void Machine::followHoldLocked(std::string_view before) {
  if (!job_) return;
  const bool wasHeld = StartsWith(before, "Hold");
  const bool held = StartsWith(status_.state, "Hold");
  if (held == wasHeld) return;
  // Only a change of the laser's own state counts: a report written before
  // the bridge's own hold or resume took effect must not undo it.
  if (held && job_->state == JobState::Running) {
    job_->state = JobState::Paused;
    pausedHere_ = false;
  } else if (!held && job_->state == JobState::Paused && (status_.state == "Run" || status_.state == "Idle")) {
    job_->state = JobState::Running;
    pumpLocked();
  }
}

void Machine::pumpLocked() {
  if (!job_ || port_ == nullptr) return;
  if (job_->state != JobState::Running && job_->state != JobState::Paused) return;
  while (next_ < static_cast<std::int64_t>(lines_.size())) {
    const auto index = static_cast<std::size_t>(next_);
    // A line that writes the EEPROM waits for an empty buffer, and nothing
    // follows it until it is answered.
    if (!flight_.SendIfRoom(lines_[index], next_, alone_[index])) break;
    ++next_;
    job_->sent = next_;
  }
}

void Machine::ackLocked(int code) {
  const auto answered = flight_.Acknowledge();
  if (!answered) return;
  const grbl::InFlight& oldest = *answered;

  if (oldest.tag < 0) {
    if (code == 0) stale_.Answered(commandLine_);
    commandLine_.clear();
    offerReply(code == 0 ? std::string("ok")
                         : "error:" + grbl::FormatInt(code) + " (" +
                               grbl::Describe(grbl::errorTexts, code) + ")");
    return;
  }
  // A stopped job's lines are answered until the reset; it ended at STOP.
  if (!job_ || !IsActive(job_->state)) return;
  // Held on its first refused line, which its messages name; GRBL answers
  // the lines that were in flight after it too.
  if (job_->state == JobState::PausedOnError) return;
  job_->done = oldest.tag + 1;
  const auto index = static_cast<std::size_t>(oldest.tag);
  if (code == 0 && index < lines_.size() && alone_[index]) stale_.Answered(lines_[index]);
  if (code != 0) {
    writeLocked("!");
    next_ = job_->total;
    job_->state = JobState::PausedOnError;
    job_->message = "line " + grbl::FormatInt(oldest.tag + 1) + " rejected: " +
                    grbl::Describe(grbl::errorTexts, code) + ". The head is held — stop the job.";
    return;
  }
  const bool going = job_->state == JobState::Running || job_->state == JobState::Paused;
  if (going && job_->total == oldest.tag + 1) {
    endJobLocked(JobState::Completed, "");
    return;
  }
  pumpLocked();
}

void Machine::endJobLocked(JobState state, std::string message) {
  job_->state = state;
  job_->message = std::move(message);
  job_->endedAt = now_();
  std::vector<std::string>().swap(lines_);
  std::vector<bool>().swap(alone_);
  if (controller_ == Controller::Job) controller_ = Controller::None;
  std::string line = "job " + Quote(job_->name) + " " + std::string(JobStateText(state));
  if (!job_->message.empty()) line += ": " + job_->message;
  logf_(line);
}

}  // namespace bridge
