#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json_value.hpp"
#include "core/design/geom.hpp"

// The JSON writer: compact text of value trees, or written straight by a
// Writer, with the engine's two number layouts.
namespace json {

enum class Form {
  file,    // the design file: whole-valued floats below 9e15 written as integers
  answer,  // engine answers: every float in shortest round-trip form, 400.0
};

// Compact text, members of every object in ascending byte order of their keys.
// Numbers that are not finite are written null in an answer; in a file they
// are written finite so the text stays readable: NaN as 0, the infinities as
// the largest finite magnitude. Bytes of a text that are not UTF-8 are written
// as U+FFFD.
std::string to_text(const Value& value, Form form);

// The longest number text of a double (to_text's layout, either form).
inline constexpr std::size_t max_number_length = 32;
// Writes `number` as to_text does into `out`, which holds at least
// max_number_length bytes; answers the length.
std::size_t number_text(double number, Form form, char* out);

// JSON text that is already valid and in its final form (written by a Writer
// of the form it is spliced into): written as it stands.
struct RawText {
  std::string text;
};

// Text written with malloc'd storage that can be handed on whole: an engine
// answer is written here and given to the caller of morv_call as it is. Its
// members are the few of std::string that the writer uses.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }
  const char* data() const { return data_; }
  char& back() { return data_[size_ - 1]; }
  std::string_view view() const { return {data_, size_}; }

  // Throws std::bad_alloc when the memory cannot be had.
  void reserve(std::size_t capacity);
  // New bytes are left as they were: the caller writes them.
  void resize(std::size_t size) {
    if (size > capacity_) grow(size);
    size_ = size;
  }
  void clear() { size_ = 0; }
  void push_back(char c) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = c;
  }
  void append(const char* text, std::size_t length);
  void append(const char* first, const char* last) { append(first, static_cast<std::size_t>(last - first)); }
  Buffer& operator+=(char c) {
    push_back(c);
    return *this;
  }
  Buffer& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  Buffer& operator+=(const char* text) { return *this += std::string_view(text); }

  // Gives up the storage, cut to size: to be released with std::free. Null
  // when nothing was ever written. The buffer is empty afterwards.
  char* release();

 private:
  void grow(std::size_t needed);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Writes JSON text straight onto a string or a Buffer, numbers and texts as
// to_text does, for answers too large to build as a tree first. The caller
// gives an object's members in ascending byte order of their keys; the
// writer puts the commas and colons.
template <class Out>
class BasicWriter {
 public:
  BasicWriter(Out& out, Form form) : out_(out), form_(form) {}

  BasicWriter& begin_object();
  BasicWriter& end_object();
  BasicWriter& begin_array();
  BasicWriter& end_array();
  // Inside an object, before each member's value.
  BasicWriter& key(std::string_view key);

  BasicWriter& value(double number);
  BasicWriter& value(std::int64_t number);
  BasicWriter& value(std::uint64_t number);
  BasicWriter& value(bool truth);
  BasicWriter& value(std::string_view text);
  BasicWriter& value(const char* text) { return value(std::string_view(text)); }
  // An array of the points' coordinates in turn, [x0, y0, x1, y1, ...]: the
  // bulk of a large drawing's answer, written in one go.
  BasicWriter& flat_points(std::span<const geom::Point> points);
  // A text written in pieces as it is made, for texts too large to hold
  // twice: begin_text, text_piece for each piece in order, end_text. The
  // written value is that of the pieces joined, provided no piece ends inside
  // a UTF-8 sequence.
  BasicWriter& begin_text();
  BasicWriter& text_piece(std::string_view piece);
  BasicWriter& end_text();
  BasicWriter& value(const Value& tree);
  BasicWriter& value(const RawText& raw);
  BasicWriter& null();
  // A text of `length` bytes that need no escape (base64, say), which
  // fill(char* first) writes in place.
  template <class Fill>
  BasicWriter& plain_text(std::size_t length, Fill fill) {
    separate();
    const std::size_t at = out_.size();
    out_.resize(at + length + 2);
    char* const text = out_.data() + at;
    text[0] = '"';
    fill(text + 1);
    text[length + 1] = '"';
    return *this;
  }

  // One value already valid and in this writer's form, which fill(Out&)
  // appends: a large value written by its owner straight into the output.
  template <class Fill>
  BasicWriter& raw_value(Fill fill) {
    separate();
    fill(out_);
    return *this;
  }

  Form form() const { return form_; }
  // What is written into, to reserve room ahead of a large value.
  Out& output() { return out_; }

 private:
  // Called before every value: kept inline.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
  }

  Out& out_;
  Form form_;
  bool first_ = true;       // nothing written yet in the innermost container
  bool after_key_ = false;  // a key waits for its value
};

extern template class BasicWriter<std::string>;
extern template class BasicWriter<Buffer>;

using Writer = BasicWriter<std::string>;
// Writes an engine answer into the buffer that is handed out.
using BufferWriter = BasicWriter<Buffer>;

}  // namespace json
