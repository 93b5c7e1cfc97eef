#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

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
