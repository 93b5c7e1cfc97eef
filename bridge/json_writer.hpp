#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Writes the bridge's own JSON: compact, or indented by `indent` spaces with
// one member per line. Numbers and strings follow FormatNumber and
// AppendJSONString; empty objects and arrays are written "{}" and "[]".
class JSONWriter {
 public:
  explicit JSONWriter(int indent = 0) : indent_(indent) {}

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  // Names the next value inside an object.
  void Key(std::string_view key);
  void String(std::string_view text);
  void Number(double value);
  void Int(std::int64_t value);
  void Bool(bool value);
  void Null();

  const std::string& Text() const { return out_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newLine();

  struct Level {
    std::size_t members = 0;
  };
  int indent_;
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace bridge
