/*
 * Reads records, plain values and geometry from a JSON input, writes the values back as JSON, and
 * words the errors that the readers raise. A record arrives either as an object with named members
 * or as an array in key order, and both forms end in the same per-member callback. Points, sizes
 * and rectangles are bare arrays of numbers, so their element order is part of the format and has
 * to match between reading and writing.
 */
#include "core/base/json.hpp"

#include <bit>
#include <charconv>

#include "core/base/json_internal.hpp"

// Records, the read and write overloads of plain values, and the readers'
// messages: what the text and the value reader share.
namespace json {

namespace {

using namespace internal;

constexpr std::string_view pair_expected = "an array of length 2";

}  // namespace

namespace internal {

// Adds up the lengths first so that the result is allocated once. The parts are views and must
// stay alive until the call returns.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const auto part : parts) text += part;
  return text;
}

std::string found_float(double value) { return concat({"floating point `", float_text(value), "`"}); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return concat({"invalid type: ", found, ", expected ", expected});
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return concat({"invalid length ", decimal(count), ", expected ", expected});
}

// "string "…"", with quotes, backslashes and control characters escaped.
std::string found_string(std::string_view text) {
  std::string found = "string \"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      found += '\\';
      found += c;
    } else if (c == '\n') {
      found += "\\n";
    } else if (c == '\r') {
      found += "\\r";
    } else if (c == '\t') {
      found += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[4];
      const auto end = std::to_chars(hex, hex + sizeof hex, byte, 16).ptr;
      found += "\\u{";
      found.append(hex, end);
      found += '}';
    } else {
      // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable in the message.
      found += c;
    }
  }
  found += '"';
  return found;
}

// The wording depends on the number of choices: one gives "expected `a`", two give "`a` or `b`",
// three or more give "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> texts) {
  std::string message = concat({"unknown variant `", name, "`, expected "});
  if (texts.empty()) return message + "there are no variants";
  if (texts.size() == 2) return message + concat({"`", texts[0], "` or `", texts[1], "`"});
  if (texts.size() > 2) message += "one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) message += ", ";
    message += concat({"`", texts[i], "`"});
  }
  return message;
}

}  // namespace internal

namespace {

std::string record_expected(const RecordName& name) {
  return concat({name.variant ? "struct variant " : "struct ", name.name});
}

std::string record_expected(const RecordName& name, std::size_t count) {
  return concat({record_expected(name), " with ", decimal(count), count == 1 ? " element" : " elements"});
}

// On a short array the error states how many numbers were present, so the index of the missing one
// doubles as the length found.
void read_pair(Input& input, double& first, double& second) {
  input.begin_array(pair_expected);
  if (!input.next_element()) input.fail(invalid_length(0, pair_expected));
  first = input.f64();
  if (!input.next_element()) input.fail(invalid_length(1, pair_expected));
  second = input.f64();
  input.end_tuple(2);
}

constexpr std::string_view box_expected = "an array of length 4";

void read_box(Input& input, geom::Rect& box) {
  input.begin_array(box_expected);
  // Fixes the element order as x, y, width, height; the rectangle's write overload lists the same
  // order.
  double* const parts[] = {&box.x, &box.y, &box.width, &box.height};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!input.next_element()) input.fail(invalid_length(i, box_expected));
    *parts[i] = input.f64();
  }
  input.end_tuple(4);
}

Value write_pair(double first, double second) {
  Value pair = Value::array();
  // Reaches the array inside the Value, so that space is reserved once and the numbers are built
  // in place.
  auto& elements = pair.get_ref<Value::array_t&>();
  elements.reserve(2);
  elements.emplace_back(first);
  elements.emplace_back(second);
  return pair;
}

}  // namespace

// ---------------------------------------------------------------- reading

namespace detail {

// `read_member` is called with an index into `keys` and must consume exactly that member's value
// from the input. Members that are absent and not required get no call, so they keep what the
// target held before.
void read_members(Input& input, const Keys& keys, ReadMember read_member, void* context) {
  const auto find = [&](std::string_view key) {
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
      if (keys.keys[i] == key) return i;
    }
    // The number of keys, one past the last index, stands for an unknown name.
    return keys.keys.size();
  };
  switch (input.ahead()) {
    case Input::Ahead::object: {
      input.begin_object({});
      // One bit per key in the order of `keys`, matching `keys.required`; a record can therefore
      // have no more than 64 keys.
      std::uint64_t given = 0;
      std::string scratch;
      while (const auto key = input.next_key(scratch)) {
        const std::size_t index = find(*key);
        if (index == keys.keys.size()) {
          // Unknown members are tolerated, but their value has to be consumed or the next key
          // would be read from the wrong place.
          input.skip();
          continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        // Checked before the callback, so a repeated member doesn't overwrite the first value.
        if (given & bit) input.fail(concat({"duplicate field `", keys.keys[index], "`"}));
        given |= bit;
        read_member(context, index);
      }
      if (const std::uint64_t missing = keys.required & ~given) {
        // The lowest set bit names the first missing key in declaration order: required 0b101 with
        // given 0b001 leaves 0b100, which is key 2.
        input.fail(concat({"missing field `", keys.keys[static_cast<std::size_t>(std::countr_zero(missing))], "`"}));
      }
      return;
    }
    case Input::Ahead::array: {
      input.begin_array({});
      for (std::size_t index = 0; index < keys.keys.size(); ++index) {
        if (!input.next_element()) {
          // The shift leaves the keys from `index` on, so an array may end early only if none of
          // those is required. With required 0b011 and three keys, two elements are accepted,
          // while one element fails with "invalid length 1".
          if (keys.required >> index) input.fail(invalid_length(index, record_expected(keys.name, keys.keys.size())));
          return;
        }
        read_member(context, index);
      }
      input.end_tuple(keys.keys.size());
      return;
    }
    case Input::Ahead::other: break;
  }
  input.wrong_type(record_expected(keys.name));
}

}  // namespace detail

void read(Input& input, double& target) { target = input.f64(); }
void read(Input& input, std::int64_t& target) { target = input.i64(); }
void read(Input& input, std::uint64_t& target) { target = input.u64(); }
void read(Input& input, bool& target) { target = input.boolean(); }

void read(Input& input, std::string& target) {
  std::string scratch;
  // The target gets its own text, so it doesn't depend on `scratch`, which ends with this
  // function.
  target = input.string(scratch);
}

void read(Input& input, geom::Point& target) { read_pair(input, target.x, target.y); }
void read(Input& input, geom::Size& target) { read_pair(input, target.width, target.height); }
void read(Input& input, geom::Rect& target) { read_box(input, target); }

// Separate overloads keep floating point, signed and unsigned numbers distinct in the Value,
// matching the three number readers above.
Value write(double value) { return Value(value); }
Value write(std::int64_t value) { return Value(value); }
Value write(std::uint64_t value) { return Value(value); }
Value write(bool value) { return Value(value); }
Value write(const std::string& value) { return Value(value); }
Value write(const geom::Point& point) { return write_pair(point.x, point.y); }
Value write(const geom::Size& size) { return write_pair(size.width, size.height); }

Value write(const geom::Rect& box) {
  Value array = Value::array();
  auto& elements = array.get_ref<Value::array_t&>();
  elements.reserve(4);
  // Must keep the order that read_box expects, or a rectangle would not survive a round trip.
  for (const double part : {box.x, box.y, box.width, box.height}) elements.emplace_back(part);
  return array;
}

}  // namespace json
