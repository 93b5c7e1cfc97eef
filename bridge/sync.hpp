#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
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

// Answer lines of interactive commands. Each command starts a round of its
// own, and lines offered go to the newest round; a round's lines stay its
// own until its waiter takes them or ends the round, so a later command
// never takes or clears an earlier one's answer. Offering never waits: a
// round holding `capacity` lines drops more, and lines offered when the
// newest round has ended are dropped.
class ReplyQueue {
 public:
  explicit ReplyQueue(std::size_t capacity) : capacity_(capacity) {}

  void Offer(std::string line);
  // Starts a new round; the lines offered from here on are its own.
  std::uint64_t Begin();
  // The round's oldest line, or none when `deadline` passes, `abandon` is
  // given, or the round has nothing left and a later one has begun.
  std::optional<std::string> Take(std::uint64_t round, std::chrono::steady_clock::time_point deadline,
                                  const Signal* abandon = nullptr);
  // The round's waiter is done: what it didn't take goes.
  void End(std::uint64_t round);

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::map<std::uint64_t, std::deque<std::string>> rounds_;
  std::uint64_t newest_ = 0;
};

}  // namespace bridge
