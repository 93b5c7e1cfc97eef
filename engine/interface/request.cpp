#include "interface/request.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morv_ffi {

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string_view reader_message(const char* what) {
  std::string_view message(what);
  if (message.starts_with("[json.exception.")) {
    const std::size_t end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return message;
}

std::string decimal(std::size_t value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "line L, column C" after `position` bytes, counted as the reader counts
// the places of its own syntax errors.
std::string place(std::string_view text, std::size_t position) {
  const std::string_view read = text.substr(0, std::min(position, text.size()));
  const auto breaks = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t line_start = breaks == 0 ? 0 : read.rfind('\n') + 1;
  return "line " + decimal(breaks + 1) + ", column " + decimal(read.size() - line_start);
}

// Builds the value from the reader's events, as the reader's own tree builder
// does (a key given twice keeps its later value). Unlike that builder it takes
// every failure as an answer: a number too large for a double ends the read
// like a syntax error, where the builder would throw it past the reader.
class Builder final : public json::Value::json_sax_t {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  json::Result<json::Value> result() && {
    if (too_deep_) return json::Result<json::Value>::failure("nested deeper than 128 levels");
    if (failure_) return json::Result<json::Value>::failure(std::move(*failure_));
    return std::move(root_);
  }

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  // The reader clears its text buffer before each token, so the text can be taken.
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(json::Value::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(json::Value::object()); }
  bool key(string_t& name) override {
    member_ = &stack_.back()->get_ref<json::Value::object_t&>()[name];
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::Value::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const json::Value::exception& error) override {
    std::string message(reader_message(error.what()));
    // Syntax errors name their place themselves; the others, such as a
    // number out of range, do not.
    if (error.id / 100 != 1) message = "parse error at " + place(text_, position) + ": " + message;
    failure_ = std::move(message);
    return false;
  }

 private:
  bool put(json::Value value) {
    place_value(std::move(value));
    return true;
  }

  // Puts the value where the reader stands; answers where it went.
  json::Value* place_value(json::Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json::Value& container = *stack_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<json::Value::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool open(json::Value container) {
    if (stack_.size() >= max_request_depth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(place_value(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  json::Value root_;
  // The open arrays and objects, outermost first. Values are only ever added
  // to the innermost, so the pointers to the others stay valid.
  std::vector<json::Value*> stack_;
  json::Value* member_ = nullptr;  // the value slot of the key just read
  bool too_deep_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

json::Result<json::Value> read_request(std::string_view text) {
  Builder builder(text);
  json::Value::sax_parse(text.begin(), text.end(), &builder);
  return std::move(builder).result();
}

}  // namespace morv_ffi
