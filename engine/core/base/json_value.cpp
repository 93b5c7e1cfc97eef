/*
 * Walks a parsed JSON tree on behalf of read_value, answering a record reader's calls through the
 * Input interface. One cursor marks the value the next read looks at, and a stack of frames
 * remembers how far each open container has been walked. Opening a container pushes a frame,
 * stepping moves the cursor to a child, and running out or an explicit end pops the frame.
 * Mismatches throw a ReadFailure, which read_value turns into its returned message.
 */
#include "core/base/json_value.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/json_internal.hpp"

namespace json {

namespace {

using namespace internal;

// ------------------------------------------------------------ the value reader

// Reads records from a parsed value, whose objects hold each key once.
class ValueInput final : public Input {
 public:
  explicit ValueInput(const Value& root) : current_(&root) {}

  // Integers are accepted too, but beyond 2^53 they may round: 9007199254740993 reads as
  // 9007199254740992.
  double f64() override {
    switch (current_->type()) {
      case Value::value_t::number_float: return current_->get<double>();
      case Value::value_t::number_integer: return static_cast<double>(current_->get<std::int64_t>());
      case Value::value_t::number_unsigned: return static_cast<double>(current_->get<std::uint64_t>());
      default: wrong_type(f64_name);
    }
  }

  std::int64_t i64() override {
    // is_number_integer is also true for unsigned numbers, so those are excluded here and get the
    // range check below.
    if (current_->is_number_integer() && !current_->is_number_unsigned()) return current_->get<std::int64_t>();
    if (current_->is_number_unsigned()) {
      const auto value = current_->get<std::uint64_t>();
      if (value > std::numeric_limits<std::int64_t>::max()) fail(out_of_range(value, i64_name));
      return static_cast<std::int64_t>(value);
    }
    wrong_type(i64_name);
  }

  std::uint64_t u64() override {
    if (current_->is_number_unsigned()) return current_->get<std::uint64_t>();
    if (current_->is_number_integer()) {
      const auto value = current_->get<std::int64_t>();
      if (value < 0) fail(out_of_range(value, u64_name));
      return static_cast<std::uint64_t>(value);
    }
    wrong_type(u64_name);
  }

  bool boolean() override {
    if (!current_->is_boolean()) wrong_type("a boolean");
    return current_->get<bool>();
  }

  // The view points into the tree, so the scratch string stays unused and the tree must outlive
  // the view.
  std::string_view string(std::string&) override {
    if (!current_->is_string()) wrong_type("a string");
    return current_->get_ref<const std::string&>();
  }

  bool null() override { return current_->is_null(); }

  Ahead ahead() override {
    return current_->is_object() ? Ahead::object : current_->is_array() ? Ahead::array : Ahead::other;
  }

  void begin_array(std::string_view expected) override {
    if (!current_->is_array()) wrong_type(expected);
    open();
  }

  bool next_element() override {
    Frame& frame = frames_.back();
    // The frame goes as soon as the array runs out, so end_tuple must not follow a false answer:
    // it would look at the enclosing frame.
    if (frame.next == frame.container->size()) {
      frames_.pop_back();
      return false;
    }
    current_ = &(*frame.container)[frame.next++];
    return true;
  }

  void end_tuple(std::size_t) override {
    const Frame& frame = frames_.back();
    // Elements left over are an error: with two of three read, next is 2, and the message reports
    // length 3.
    if (frame.next < frame.container->size()) {
      fail(invalid_length(frame.container->size(), "fewer elements in array"));
    }
    frames_.pop_back();
  }

  void begin_object(std::string_view expected) override {
    if (!current_->is_object()) wrong_type(expected);
    open();
  }

  std::optional<std::string_view> next_key(std::string&) override {
    Frame& frame = frames_.back();
    if (frame.member == frame.container->get_ref<const Value::object_t&>().end()) {
      frames_.pop_back();
      return std::nullopt;
    }
    const auto& [key, value] = *frame.member++;
    // The iterator has already moved on, so reading or ignoring this value does not affect the
    // next call.
    current_ = &value;
    return key;
  }

  // Nothing to consume: the position lives in the frame, not in the cursor.
  void skip() override {}

  // Accepts a bare name or an object such as {"name": null}; no frame is opened, so no end_variant
  // follows.
  std::size_t unit_variant(std::span<const std::string_view> texts) override {
    if (current_->is_string()) return variant_index(texts, current_->get_ref<const std::string&>());
    const std::size_t index = variant_member(texts);
    if (!current_->is_null()) wrong_type("unit");
    return index;
  }

  std::size_t begin_variant(std::span<const std::string_view> texts) override {
    if (current_->is_string()) {
      // Called only for its failure: an unknown name is reported as such before a known one is
      // refused for lacking a payload.
      variant_index(texts, current_->get_ref<const std::string&>());
      fail("invalid type: unit variant, expected struct variant");
    }
    const Value* variant = current_;
    const std::size_t index = variant_member(texts);
    const Value* payload = current_;
    // open() takes its container from the cursor, so it steps back to the variant object before
    // moving to the payload. The frame makes the variant count towards the depth limit until
    // end_variant.
    current_ = variant;
    open();
    current_ = payload;
    return index;
  }

  void end_variant() override { frames_.pop_back(); }

  // The message describes the cursor's value, so call this before the cursor moves on.
  [[noreturn]] void wrong_type(std::string_view expected) override {
    fail(invalid_type(describe(*current_), expected));
  }

  [[noreturn]] void fail(std::string_view message) override { throw ReadFailure{std::string(message)}; }

 private:
  struct Frame {
    const Value* container;
    std::size_t next;                          // arrays: the next element
    Value::object_t::const_iterator member;    // objects: the next member
  };

  void open() {
    // At most max_depth - 1 frames are ever open; this bounds the nesting a reader can follow.
    if (frames_.size() + 1 >= max_depth) fail("recursion limit exceeded");
    Frame frame{current_, 0, {}};
    if (current_->is_object()) frame.member = current_->get_ref<const Value::object_t&>().begin();
    frames_.push_back(frame);
  }

  // The one member of an enumeration's object; its value becomes current.
  std::size_t variant_member(std::span<const std::string_view> texts) {
    if (!current_->is_object()) wrong_type("string or map");
    const auto& members = current_->get_ref<const Value::object_t&>();
    if (members.size() != 1) fail("invalid value: map, expected map with a single key");
    // The name is checked before the cursor moves to the payload.
    const std::size_t index = variant_index(texts, members.begin()->first);
    current_ = &members.begin()->second;
    return index;
  }

  std::size_t variant_index(std::span<const std::string_view> texts, std::string_view name) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == name) return i;
    }
    fail(unknown_variant(name, texts));
  }

  static std::string describe(const Value& value) {
    switch (value.type()) {
      case Value::value_t::null: return "null";
      case Value::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
      case Value::value_t::number_integer: return found_integer(value.get<std::int64_t>());
      // Kept apart from signed numbers so that values above the signed 64-bit maximum are shown
      // correctly.
      case Value::value_t::number_unsigned: return found_integer(value.get<std::uint64_t>());
      case Value::value_t::number_float: return found_float(value.get<double>());
      case Value::value_t::string: return found_string(value.get_ref<const std::string&>());
      case Value::value_t::array: return "sequence";
      case Value::value_t::object: return "map";
      case Value::value_t::binary:
      case Value::value_t::discarded: break;
    }
    return "bytes";
  }

  // Never null; points at the root or inside its tree, which is not owned here.
  const Value* current_;
  // The open containers, innermost last.
  std::vector<Frame> frames_;
};

}  // namespace

namespace detail {

// Only ReadFailure becomes a message; other exceptions pass through. Nothing here undoes what was
// written to the target before a failure.
std::optional<std::string> read_value(const Value& value, ReadInto read, void* target) {
  ValueInput input(value);
  try {
    read(input, target);
  } catch (ReadFailure& failure) {
    return std::move(failure.message);
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace json
