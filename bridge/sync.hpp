#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace bridge {

// A one-shot signal: given once, seen by every waiter.
class Signal {
 public:
  void Give();
  bool Given() const;
  // True when the signal is given within `timeout` (at once when it was).
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool given_ = false;
};

// Answer lines offered to the one waiting interactive command. Offering
// never waits: a full queue drops the line. Each command starts a round; a
// command still waiting from an earlier round (its link went away meanwhile)
// gets nothing more, so it can't take the next command's answer.
class ReplyQueue {
 public:
  explicit ReplyQueue(std::size_t capacity) : capacity_(capacity) {}

  void Offer(std::string line);
  // Drops the waiting lines and starts a new round.
  std::uint64_t Restart();
  // The oldest line, or none when `deadline` passes, `abandon` is given or
  // another round has started first.
  std::optional<std::string> Take(std::uint64_t round, std::chrono::steady_clock::time_point deadline,
                                  const Signal* abandon = nullptr);

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  std::uint64_t round_ = 0;
};

}  // namespace bridge
