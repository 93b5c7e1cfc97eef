/*
 * Lets threads wait for a one-time signal and for reply lines sorted into numbered rounds. Both
 * classes change their state under a mutex and notify once it is released. A reader begins a
 * round, takes lines with its number and ends it, which frees the round's entry in the map.
 */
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
    const auto round = rounds_.find(newest_);
    if (round == rounds_.end() || round->second.size() >= capacity_) return;
    round->second.push_back(std::move(line));
  }
  arrived_.notify_all();
}

std::uint64_t ReplyQueue::Begin() {
  std::uint64_t round = 0;
  {
    std::lock_guard lock(mu_);
    round = ++newest_;
    // Indexing makes the empty queue; without it Offer would find no round and drop the lines.
    rounds_[round];
  }
  // Wakes readers of earlier rounds, which then give up instead of waiting out their deadline.
  arrived_.notify_all();
  return round;
}

std::optional<std::string> ReplyQueue::Take(std::uint64_t round,
                                            std::chrono::steady_clock::time_point deadline,
                                            const Signal* abandon) {
  // An abandon signal has its own lock, so it is looked at in short slices.
  constexpr auto slice = std::chrono::milliseconds(20);
  std::unique_lock lock(mu_);
  while (true) {
    const auto found = rounds_.find(round);
    if (found == rounds_.end()) return std::nullopt;
    // A line already queued is handed out even past the deadline.
    if (!found->second.empty()) {
      std::string line = std::move(found->second.front());
      found->second.pop_front();
      return line;
    }
    // Nothing more comes to a round once a later one has begun.
    if (round != newest_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    if (abandon != nullptr && abandon->Given()) return std::nullopt;
    const auto until = abandon != nullptr ? std::min(deadline, now + slice) : deadline;
    arrived_.wait_until(lock, until);
  }
}

void ReplyQueue::End(std::uint64_t round) {
  std::lock_guard lock(mu_);
  rounds_.erase(round);
}

}  // namespace bridge
