/*
 * Keeps the byte count equal to the total size of the lines in flight: sending appends an entry
 * and adds its size, an answer removes the oldest and subtracts it, so answers must be reported in
 * the order the lines went out.
 */
#include "grbl/queue.hpp"

namespace grbl {

CharacterCounter::CharacterCounter(Transport& transport, std::size_t capacity)
    : transport_(transport), capacity_(capacity) {}

bool CharacterCounter::write(std::string_view line) {
  buffer_.assign(line);
  buffer_ += '\n';
  return transport_.Write(buffer_);
}

bool CharacterCounter::SendIfRoom(std::string_view line, std::int64_t tag, bool alone) {
  if (!flight_.empty()) {
    if (alone || flight_.front().alone) return false;
    if (bytes_ + line.size() + 1 > capacity_) return false;
  }
  // Recorded only once the write succeeds, so a failed line leaves neither entry nor bytes behind.
  if (!write(line)) return false;
  flight_.push_back({line.size() + 1, tag, alone});
  bytes_ += line.size() + 1;
  return true;
}

void CharacterCounter::SendNow(std::string_view line, std::int64_t tag) {
  flight_.push_back({line.size() + 1, tag, false});
  bytes_ += line.size() + 1;
  write(line);
}

std::optional<InFlight> CharacterCounter::Acknowledge() {
  if (flight_.empty()) return std::nullopt;
  const InFlight oldest = flight_.front();
  flight_.pop_front();
  bytes_ -= oldest.bytes;
  return oldest;
}

void CharacterCounter::Clear() {
  flight_.clear();
  bytes_ = 0;
}

}  // namespace grbl
