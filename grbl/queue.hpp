#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grbl/lines.hpp"

// GRBL's character counting: lines go out while their bytes fit in the
// controller's receive buffer, each "ok" or "error:" frees the oldest.
namespace grbl {

// Where the bytes go: a serial port, a socket, or a fake in tests.
class Transport {
 public:
  virtual ~Transport() = default;
  // Writes every byte or fails; true when they were written.
  virtual bool Write(std::string_view bytes) = 0;
};

// One line sent and not yet answered.
struct InFlight {
  std::size_t bytes;  // the line with its line feed
  std::int64_t tag;   // the sender's: a job line's index, say
  bool alone;         // writes GRBL's EEPROM: nothing else may be in flight
};

// Tracks the bytes in flight against the receive buffer. Not thread-safe: the
// owner serialises calls, as it does its writes.
class CharacterCounter {
 public:
  explicit CharacterCounter(Transport& transport, std::size_t capacity = receiveBufferBytes);

  // Sends `line` and its line feed when GRBL can take it now: the buffer is
  // empty, or the line fits beside what is in flight and neither it nor the
  // oldest line writes the EEPROM (GRBL loses bytes that come meanwhile, so
  // such a line goes alone and nothing follows until it is answered). False
  // when it has to wait or the write failed; then nothing is in flight for it.
  bool SendIfRoom(std::string_view line, std::int64_t tag, bool alone);
  // Sends an interactive command the caller has found the link free for. It
  // counts as in flight even when the write fails: only its answer, a reset
  // or Clear frees the link.
  void SendNow(std::string_view line, std::int64_t tag);
  // GRBL answered the oldest line; none when nothing was in flight.
  std::optional<InFlight> Acknowledge();
  // GRBL reset: whatever was in flight is gone.
  void Clear();

  bool Empty() const { return flight_.empty(); }
  std::size_t BytesInFlight() const { return bytes_; }

 private:
  bool write(std::string_view line);

  Transport& transport_;
  const std::size_t capacity_;
  std::deque<InFlight> flight_;
  std::size_t bytes_ = 0;
  std::string buffer_;  // the line with its feed, kept to spare an allocation a line
};

}  // namespace grbl

namespace grbl {

// The application's direct link keeps its own waiting lines and asks which
// may go now, where the bridge writes each line itself through SendIfRoom.
// The rule is the counter's: a line goes while its bytes fit beside those in
// flight, a line too long for the buffer goes alone, and a line that writes
// the EEPROM goes alone and holds back everything behind it until answered.
// `Tag` travels with each line to its answer.
template <class Tag>
class CharacterCountingQueue {
 public:
  CharacterCountingQueue() : counter_(discard_) {}
  CharacterCountingQueue(const CharacterCountingQueue&) = delete;
  CharacterCountingQueue& operator=(const CharacterCountingQueue&) = delete;

  static constexpr std::size_t capacity = receiveBufferBytes;

  // A line without its line feed, in UTF-8; nothing is trimmed or checked.
  void Enqueue(std::string line, Tag tag) {
    const bool alone = WritesEEPROM(CleanLine(line));
    waiting_.push_back({std::move(line), std::move(tag), alone});
  }

  struct Sendable {
    std::string line;
    Tag tag;
  };
  // The lines to write now, in order, each to be followed by a line feed;
  // they count as in flight from here on.
  std::vector<Sendable> TakeSendable() {
    std::vector<Sendable> out;
    while (!waiting_.empty()) {
      Waiting& next = waiting_.front();
      if (!counter_.SendIfRoom(next.line, 0, next.alone)) break;
      tags_.push_back(next.tag);
      out.push_back({std::move(next.line), std::move(next.tag)});
      waiting_.pop_front();
    }
    return out;
  }

  // The oldest line in flight was answered: its tag, or none when nothing
  // was in flight.
  std::optional<Tag> Acknowledge() {
    if (!counter_.Acknowledge()) return std::nullopt;
    Tag tag = std::move(tags_.front());
    tags_.pop_front();
    return tag;
  }

  // Drops the lines not yet written; those in flight will still be answered.
  void RemoveQueued() { waiting_.clear(); }
  // The controller reset or the link ended: no answers will come.
  void RemoveAll() {
    waiting_.clear();
    tags_.clear();
    counter_.Clear();
  }

  std::size_t UnacknowledgedBytes() const { return counter_.BytesInFlight(); }
  std::size_t UnacknowledgedCount() const { return tags_.size(); }
  std::size_t WaitingCount() const { return waiting_.size(); }

 private:
  // The counter decides; the lines are written by the queue's owner.
  class Discard : public Transport {
   public:
    bool Write(std::string_view) override { return true; }
  };
  struct Waiting {
    std::string line;
    Tag tag;
    bool alone;
  };

  Discard discard_;
  CharacterCounter counter_;
  std::deque<Waiting> waiting_;
  std::deque<Tag> tags_;
};

}  // namespace grbl
