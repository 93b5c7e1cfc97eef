/*
 * Builds JSON text by appending to one string, while a stack holding a member count for each open
 * object or array decides where commas and line breaks go. Keys and values pass through
 * beforeValue first, so calls must come in document order: inside an object a Key before each
 * value, and for each End a Begin still open.
 */
#include "bridge/json_writer.hpp"

#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

void JSONWriter::newLine() {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JSONWriter::beforeValue() {
  // The value after a key stays on the key's line and was counted with it.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (levels_.back().members++ > 0) out_ += ',';
  newLine();
}

void JSONWriter::Key(std::string_view key) {
  beforeValue();
  AppendJSONString(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void JSONWriter::open(char bracket) {
  beforeValue();
  out_ += bracket;
  levels_.push_back({});
}

void JSONWriter::close(char bracket) {
  // An empty level closes on the same line, which gives "{}" even when indenting.
  const bool empty = levels_.back().members == 0;
  levels_.pop_back();
  if (!empty) newLine();
  out_ += bracket;
}

void JSONWriter::String(std::string_view text) {
  beforeValue();
  AppendJSONString(out_, text);
}

void JSONWriter::Number(double value) {
  beforeValue();
  out_ += FormatNumber(value);
}

void JSONWriter::Int(std::int64_t value) {
  beforeValue();
  out_ += grbl::FormatInt(value);
}

void JSONWriter::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JSONWriter::Null() {
  beforeValue();
  out_ += "null";
}

}  // namespace bridge
