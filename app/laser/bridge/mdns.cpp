/*
 * Translates between Message values and DNS packets, all numbers with the high byte first.
 * encode() appends through a Writer, which remembers where names were written so that later ones
 * can point back; decode() walks the packet with a Reader, whose `ok` flag turns false at the
 * first read that doesn't fit and is checked after each group of fields. A packet that breaks off
 * yields nothing at all, not the records read up to then.
 */
#include "app/laser/bridge/mdns.hpp"

#include <map>

namespace mdns {
namespace {

class Writer {
 public:
  std::vector<std::uint8_t> bytes;
  void u16(std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  // Each suffix already written is pointed at instead of repeated.
  void name(const std::string& text) {
    // With "_morv._tcp.local" written at offset 12, "Shop laser._morv._tcp.local" becomes the
    // length 10, the ten characters and the pointer 0xC00C. A pointer ends the name, so no zero
    // byte follows it.
    std::string rest = text;
    while (!rest.empty()) {
      if (auto found = written_.find(rest); found != written_.end()) {
        u16(static_cast<std::uint16_t>(0xC000 | found->second));
        return;
      }
      // A pointer has 14 bits for its offset, so suffixes beginning beyond them are written out
      // but not remembered.
      if (bytes.size() < 0x3FFF) written_[rest] = bytes.size();
      std::size_t dot = rest.find('.');
      std::string label = rest.substr(0, dot);
      // A label's length has six bits, 63 at most, because the top two bits mark a pointer.
      label.resize(std::min<std::size_t>(label.size(), 63));
      bytes.push_back(static_cast<std::uint8_t>(label.size()));
      bytes.insert(bytes.end(), label.begin(), label.end());
      rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    }
    bytes.push_back(0);
  }

 private:
  std::map<std::string, std::size_t> written_;
};

class Reader {
 public:
  // Keeps a reference, not a copy: the bytes must outlive the Reader.
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool ok = true;
  std::size_t at = 0;
  std::uint16_t u16() {
    // A read past the end gives 0, leaves `at` where it was and clears `ok` for good, so callers
    // can read several fields and check once.
    if (at + 2 > bytes_.size()) return ok = false, 0;
    std::uint16_t value = static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
    at += 2;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
  std::string name() {
    std::string text;
    std::size_t position = at;
    bool jumped = false;
    // Labels and pointers both count as hops, so pointers that lead in a circle end in failure
    // after 64.
    for (int hops = 0; hops < 64; ++hops) {
      if (position >= bytes_.size()) break;
      std::uint8_t length = bytes_[position];
      if (length == 0) {
        if (!jumped) at = position + 1;
        return text;
      }
      if ((length & 0xC0) == 0xC0) {
        if (position + 1 >= bytes_.size()) break;
        std::size_t target = static_cast<std::size_t>((length & 0x3F) << 8 | bytes_[position + 1]);
        // Reading resumes after the first pointer, not where it leads: for a pointer at 40, `at`
        // becomes 42 and later jumps leave it alone.
        if (!jumped) at = position + 2;
        jumped = true;
        position = target;
        continue;
      }
      if (position + 1 + length > bytes_.size()) break;
      if (!text.empty()) text += '.';
      text.append(bytes_.begin() + static_cast<long>(position) + 1, bytes_.begin() + static_cast<long>(position) + 1 + length);
      position += 1 + length;
    }
    ok = false;
    return {};
  }
  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

}  // namespace

std::vector<std::uint8_t> encode(const Message& message) {
  Writer out;
  out.u16(message.id);
  // 0x8400 sets the response and authoritative-answer bits; a query has neither.
  out.u16(message.response ? 0x8400 : 0);
  out.u16(static_cast<std::uint16_t>(message.questions.size()));
  out.u16(static_cast<std::uint16_t>(message.answers.size()));
  // No authority or additional records: everything in `answers` is written to the answer section.
  out.u16(0);
  out.u16(0);
  for (const Question& question : message.questions) {
    out.name(question.name);
    out.u16(question.type);
    out.u16(1);  // IN
  }
  for (const Record& record : message.answers) {
    out.name(record.name);
    out.u16(record.type);
    out.u16(1);
    out.u32(record.ttl);
    // The data's length isn't known until its name has been compressed, so two zero bytes hold the
    // place and are filled in below.
    std::size_t lengthAt = out.bytes.size();
    out.u16(0);
    if (record.type == static_cast<std::uint16_t>(RecordType::ptr)) {
      out.name(record.target);
    } else if (record.type == static_cast<std::uint16_t>(RecordType::srv)) {
      out.u16(0);
      out.u16(0);
      out.u16(record.port);
      out.name(record.target);
    } else if (record.type == static_cast<std::uint16_t>(RecordType::a)) {
      out.bytes.insert(out.bytes.end(), record.address.begin(), record.address.end());
    }
    // The 2 is the length field itself: an A record with lengthAt 30 ends at 36, giving 4.
    std::size_t length = out.bytes.size() - lengthAt - 2;
    out.bytes[lengthAt] = static_cast<std::uint8_t>(length >> 8);
    out.bytes[lengthAt + 1] = static_cast<std::uint8_t>(length);
  }
  return out.bytes;
}

std::optional<Message> decode(const std::vector<std::uint8_t>& bytes) {
  Reader in(bytes);
  Message message;
  message.id = in.u16();
  message.response = (in.u16() & 0x8000) != 0;
  // Declarators are evaluated one after another, so the counts are read in their header order.
  std::uint16_t questions = in.u16(), answers = in.u16(), authority = in.u16(), additional = in.u16();
  if (!in.ok) return std::nullopt;
  for (int i = 0; i < questions; ++i) {
    Question question;
    question.name = in.name();
    question.type = in.u16();
    in.u16();
    if (!in.ok) return std::nullopt;
    message.questions.push_back(std::move(question));
  }
  // The three sections run on without a break and are read as one list, so an address sent as an
  // additional record reaches the caller too.
  for (int i = 0; i < answers + authority + additional; ++i) {
    Record record;
    record.name = in.name();
    record.type = in.u16();
    in.u16();
    record.ttl = in.u32();
    std::uint16_t length = in.u16();
    // This check also covers the direct byte reads of an A record below, which don't go through
    // u16().
    if (!in.ok || in.at + length > in.size()) return std::nullopt;
    std::size_t end = in.at + length;
    bool keep = true;
    if (record.type == static_cast<std::uint16_t>(RecordType::ptr)) {
      record.target = in.name();
    } else if (record.type == static_cast<std::uint16_t>(RecordType::srv)) {
      in.u16();
      in.u16();
      record.port = in.u16();
      record.target = in.name();
    } else if (record.type == static_cast<std::uint16_t>(RecordType::a) && length == 4) {
      for (int b = 0; b < 4; ++b) record.address[static_cast<std::size_t>(b)] = in.bytes()[in.at + static_cast<std::size_t>(b)];
    } else {
      keep = false;
    }
    if (!in.ok) return std::nullopt;
    // Goes by the declared length, not by what was read, so records of other types are passed over
    // and the next one starts in the right place.
    in.at = end;
    if (keep) message.answers.push_back(std::move(record));
  }
  return message;
}

}  // namespace mdns
