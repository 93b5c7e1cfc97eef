#pragma once

// A small multicast DNS message codec: questions and PTR, SRV and A answers,
// with compressed names read and written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mdns {

enum class RecordType : std::uint16_t { a = 1, ptr = 12, srv = 33 };

struct Question {
  std::string name;  // "_morv._tcp.local", no final dot
  std::uint16_t type = 0;
  friend bool operator==(const Question&, const Question&) = default;
};

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::uint32_t ttl = 120;
  std::string target;  // PTR and SRV
  std::uint16_t port = 0;                  // SRV
  std::array<std::uint8_t, 4> address{};   // A
  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  std::uint16_t id = 0;
  bool response = false;
  std::vector<Question> questions;
  std::vector<Record> answers;  // answers and additional records together
  friend bool operator==(const Message&, const Message&) = default;
};

std::vector<std::uint8_t> encode(const Message& message);
// None for a message that is cut short or loops; records of other types are skipped.
std::optional<Message> decode(const std::vector<std::uint8_t>& bytes);

}  // namespace mdns
