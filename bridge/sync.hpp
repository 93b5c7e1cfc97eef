#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
// never waits: a full queue drops the line.
class ReplyQueue {
 public:
  explicit ReplyQueue(std::size_t capacity) : capacity_(capacity) {}

  void Offer(std::string line);
  void Clear();
  // The oldest line, or none when `deadline` passes or `abandon` is given first.
  std::optional<std::string> Take(std::chrono::steady_clock::time_point deadline,
                                  const Signal* abandon = nullptr);

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
};

}  // namespace bridge
