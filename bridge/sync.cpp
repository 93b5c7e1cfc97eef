#include "bridge/sync.hpp"

#include <algorithm>

namespace bridge {

void Signal::Give() {
  {
    std::lock_guard lock(mu_);
    given_ = true;
  }
  changed_.notify_all();
}

bool Signal::Given() const {
  std::lock_guard lock(mu_);
  return given_;
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [this] { return given_; });
}

void ReplyQueue::Offer(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (lines_.size() >= capacity_) return;
    lines_.push_back(std::move(line));
  }
  arrived_.notify_one();
}

std::uint64_t ReplyQueue::Restart() {
  std::uint64_t round = 0;
  {
    std::lock_guard lock(mu_);
    lines_.clear();
    round = ++round_;
  }
  arrived_.notify_all();
  return round;
}

std::optional<std::string> ReplyQueue::Take(std::uint64_t round,
                                            std::chrono::steady_clock::time_point deadline,
                                            const Signal* abandon) {
  // An abandon signal has its own lock, so it is looked at in short slices.
  constexpr auto slice = std::chrono::milliseconds(20);
  std::unique_lock lock(mu_);
  while (lines_.empty() || round != round_) {
    if (round != round_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    if (abandon != nullptr && abandon->Given()) return std::nullopt;
    const auto until = abandon != nullptr ? std::min(deadline, now + slice) : deadline;
    arrived_.wait_until(lock, until);
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

}  // namespace bridge
