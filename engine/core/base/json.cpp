#include "core/base/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/json_internal.hpp"
#include "core/base/unicode.hpp"

namespace json {

namespace {

using namespace internal;

constexpr std::string_view pair_expected = "an array of length 2";

// ------------------------------------------------------------ number text

// The shortest digits that read back as the same finite double, and the
// power of ten of the first one.
struct Digits {
  bool negative = false;
  char digits[24];
  int count = 0;
  int exponent = 0;
};

Digits shortest(double value) {
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific).ptr;
  Digits d;
  const char* p = buffer;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  const bool negative_exponent = p[1] == '-';
  for (p += 2; p != end; ++p) d.exponent = d.exponent * 10 + (*p - '0');
  if (negative_exponent) d.exponent = -d.exponent;
  return d;
}

// 123.4, 0.00001, 9500000000000000.0: no exponent, at least one fraction
// digit. Sized first and written in place, as coordinates make most of a file.
void append_plain(std::string& out, const Digits& d) {
  const auto count = static_cast<std::size_t>(d.count);
  const std::size_t leading_zeros = d.exponent < 0 ? static_cast<std::size_t>(-d.exponent - 1) : 0;
  const std::size_t whole = d.exponent < 0 ? 0 : static_cast<std::size_t>(d.exponent) + 1;
  const std::size_t length = (d.negative ? 1 : 0) +
                             (d.exponent < 0 ? 2 + leading_zeros + count : count <= whole ? whole + 2 : count + 1);
  const std::size_t at = out.size();
  out.resize(at + length);
  char* p = out.data() + at;
  if (d.negative) *p++ = '-';
  if (d.exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, leading_zeros, '0');
    std::copy_n(d.digits, count, p);
  } else if (count <= whole) {
    p = std::fill_n(std::copy_n(d.digits, count, p), whole - count, '0');
    *p++ = '.';
    *p = '0';
  } else {
    p = std::copy_n(d.digits, whole, p);
    *p++ = '.';
    std::copy_n(d.digits + whole, count - whole, p);
  }
}

// 1e-7, 2.5e-6, 1.5e+16.
void append_exponent(std::string& out, const Digits& d) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += decimal(d.exponent < 0 ? -d.exponent : d.exponent);
}

// Whole values below this are exact doubles and print as their integer.
constexpr double whole_limit = 9e15;

// Below the limit the integer conversion is exact, and cheaper than trunc.
bool is_whole_below_limit(double value) {
  return std::fabs(value) < whole_limit && value == static_cast<double>(static_cast<std::int64_t>(value));
}

void append_float(std::string& out, double value, Form form) {
  // An answer says plainly that a number is missing; a file must stay
  // readable as a design, so there a non-finite number is written finite.
  if (form == Form::answer && !std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::isnan(value)) value = 0;
  if (std::isinf(value)) value = std::copysign(std::numeric_limits<double>::max(), value);

  if (is_whole_below_limit(value)) {
    const auto whole = static_cast<std::int64_t>(value);
    if (form == Form::file) {
      out += decimal(whole);  // -0.0 becomes 0
      return;
    }
    if (whole == 0 && std::signbit(value)) out += '-';
    out += decimal(whole);
    out += ".0";
    return;
  }
  // The shortest digits start at a power of ten from -5 to 15 exactly when
  // the magnitude lies in [1e-5, 1e16); there the fixed form of to_chars has
  // the same shortest digits, written in one step.
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    char buffer[48];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
    // Shortest digits of a value that is not whole below the limit always
    // hold a point: every whole number there is an exact double.
    if (magnitude >= whole_limit) out += ".0";
    return;
  }
  append_exponent(out, shortest(value));
}

// How messages show a float: every digit in plain notation, 2 as 2.0.
std::string float_text(double value) {
  std::string text;
  append_plain(text, shortest(value));
  return text;
}

}  // namespace

namespace internal {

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
      found += c;
    }
  }
  found += '"';
  return found;
}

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

// ------------------------------------------------------------ texts, bytes

// Picture data makes texts of many megabytes, so 16 bytes are tested at once.
const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, bytes of 0x80 and above are negative and so below a space too.
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                      _mm_cmplt_epi8(bytes, space));
    if (const int mask = _mm_movemask_epi8(hits)) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}


}  // namespace internal

namespace {

std::string record_expected(const RecordName& name) {
  return concat({name.variant ? "struct variant " : "struct ", name.name});
}

std::string record_expected(const RecordName& name, std::size_t count) {
  return concat({record_expected(name), " with ", decimal(count), count == 1 ? " element" : " elements"});
}

void append_string(std::string& out, std::string_view text) {
  // A picture's text is most of a design file: make room for it and what
  // follows at once rather than copying it again as the buffer doubles.
  if (text.size() + 2 > out.capacity() - out.size()) out.reserve(2 * (out.size() + text.size() + 2));
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    const char* special = find_special(p, end);
    out.append(p, special);
    if (special == end) break;
    const auto c = static_cast<unsigned char>(*special);
    p = special + 1;
    if (c >= 0x80) {
      if (const std::size_t length = unicode::sequence_length(special, end)) {
        out.append(special, length);
        p = special + length;
      } else {
        out += "\xEF\xBF\xBD";  // U+FFFD: the file must stay readable
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        constexpr char hex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out += '"';
}

void append_value(std::string& out, const Value& value, Form form) {
  switch (value.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += *value.get_ptr<const bool*>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += decimal(*value.get_ptr<const std::int64_t*>()); return;
    case Value::value_t::number_unsigned: out += decimal(*value.get_ptr<const std::uint64_t*>()); return;
    case Value::value_t::number_float: append_float(out, *value.get_ptr<const double*>(), form); return;
    case Value::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.get_ref<const Value::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, element, form);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      // The object's map keeps its keys in byte order.
      for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, member, form);
      }
      out += '}';
      return;
    }
    case Value::value_t::binary: {
      // Text that a Writer made: already in its final form.
      const auto& text = value.get_binary();
      // Most of a large answer: room for it and what follows at once.
      if (text.size() > out.capacity() - out.size()) out.reserve(2 * (out.size() + text.size()));
      out.append(reinterpret_cast<const char*>(text.data()), text.size());
      return;
    }
    case Value::value_t::discarded: break;
  }
  throw std::logic_error("json: a value without a JSON form");
}

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two characters for each 12 bits, so that three bytes take two look-ups.
constexpr auto base64_pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {base64_alphabet[i >> 6], base64_alphabet[i & 63]};
  return pairs;
}();

// Each character's six bits already at their place in a group of four;
// a character outside the alphabet sets bit 24 instead.
constexpr std::uint32_t not_base64 = 1u << 24;

constexpr std::array<std::array<std::uint32_t, 256>, 4> base64_values = [] {
  std::array<std::array<std::uint32_t, 256>, 4> values{};
  for (std::size_t place = 0; place < 4; ++place) {
    values[place].fill(not_base64);
    for (std::uint32_t i = 0; i < 64; ++i) {
      values[place][static_cast<unsigned char>(base64_alphabet[i])] = i << (6 * (3 - place));
    }
  }
  return values;
}();

std::string invalid_symbol(std::string_view text, std::size_t offset) {
  return concat({"Invalid symbol ", decimal(static_cast<unsigned char>(text[offset])), ", offset ",
                 decimal(offset), "."});
}

// ------------------------------------------------------------ the value reader

// Reads records from a parsed value, whose objects hold each key once.
class ValueInput final : public Input {
 public:
  explicit ValueInput(const Value& root) : current_(&root) {}

  double f64() override {
    switch (current_->type()) {
      case Value::value_t::number_float: return current_->get<double>();
      case Value::value_t::number_integer: return static_cast<double>(current_->get<std::int64_t>());
      case Value::value_t::number_unsigned: return static_cast<double>(current_->get<std::uint64_t>());
      default: wrong_type(f64_name);
    }
  }

  std::int64_t i64() override {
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
    if (frame.next == frame.container->size()) {
      frames_.pop_back();
      return false;
    }
    current_ = &(*frame.container)[frame.next++];
    return true;
  }

  void end_tuple(std::size_t) override {
    const Frame& frame = frames_.back();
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
    current_ = &value;
    return key;
  }

  void skip() override {}

  std::size_t unit_variant(std::span<const std::string_view> texts) override {
    if (current_->is_string()) return variant_index(texts, current_->get_ref<const std::string&>());
    const std::size_t index = variant_member(texts);
    if (!current_->is_null()) wrong_type("unit");
    return index;
  }

  std::size_t begin_variant(std::span<const std::string_view> texts) override {
    if (current_->is_string()) {
      variant_index(texts, current_->get_ref<const std::string&>());
      fail("invalid type: unit variant, expected struct variant");
    }
    const Value* variant = current_;
    const std::size_t index = variant_member(texts);
    const Value* payload = current_;
    current_ = variant;
    open();
    current_ = payload;
    return index;
  }

  void end_variant() override { frames_.pop_back(); }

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

  const Value* current_;
  std::vector<Frame> frames_;
};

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
  double* const parts[] = {&box.x, &box.y, &box.width, &box.height};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!input.next_element()) input.fail(invalid_length(i, box_expected));
    *parts[i] = input.f64();
  }
  input.end_tuple(4);
}

Value write_pair(double first, double second) {
  Value pair = Value::array();
  auto& elements = pair.get_ref<Value::array_t&>();
  elements.reserve(2);
  elements.emplace_back(first);
  elements.emplace_back(second);
  return pair;
}

}  // namespace

// ---------------------------------------------------------------- writing

std::string to_text(const Value& value, Form form) {
  std::string out;
  out.reserve(128);
  append_value(out, value, form);
  return out;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  first_ = true;
  return *this;
}

Writer& Writer::end_object() {
  out_ += '}';
  first_ = false;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  first_ = true;
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  first_ = false;
  return *this;
}

Writer& Writer::key(std::string_view key) {
  separate();
  append_string(out_, key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::value(double number) {
  separate();
  append_float(out_, number, form_);
  return *this;
}

Writer& Writer::value(std::int64_t number) {
  separate();
  out_ += decimal(number);
  return *this;
}

Writer& Writer::value(std::uint64_t number) {
  separate();
  out_ += decimal(number);
  return *this;
}

Writer& Writer::value(bool truth) {
  separate();
  out_ += truth ? "true" : "false";
  return *this;
}

Writer& Writer::value(std::string_view text) {
  separate();
  append_string(out_, text);
  return *this;
}

Writer& Writer::value(const Value& tree) {
  separate();
  append_value(out_, tree, form_);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Value raw(std::string_view text) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '=');
  char* out = text.data();
  const std::uint8_t* in = bytes.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, out += 4) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, base64_pairs[group >> 12].data(), 2);
    std::memcpy(out + 2, base64_pairs[group & 0xFFF].data(), 2);
  }
  const std::size_t left = bytes.size() - whole;
  if (left > 0) {
    const std::uint32_t group = (std::uint32_t{in[whole]} << 16) |
                                (left == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    out[0] = base64_alphabet[group >> 18];
    out[1] = base64_alphabet[(group >> 12) & 63];
    if (left == 2) out[2] = base64_alphabet[(group >> 6) & 63];
  }
  return text;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  using Bytes = Result<std::vector<std::uint8_t>>;
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t symbols = text.size() - padding;
  const std::size_t left = symbols % 4;
  const auto value = [&](std::size_t i, std::size_t place) {
    return base64_values[place][static_cast<unsigned char>(text[i])];
  };
  const auto first_invalid = [&](std::size_t from) {
    while (!(value(from, 0) & not_base64)) ++from;
    return from;
  };

  std::vector<std::uint8_t> bytes(symbols / 4 * 3 + (left > 1 ? left - 1 : 0));
  std::uint8_t* out = bytes.data();
  const std::size_t whole = symbols - left;
  for (std::size_t i = 0; i < whole; i += 4, out += 3) {
    const std::uint32_t group = value(i, 0) | value(i + 1, 1) | value(i + 2, 2) | value(i + 3, 3);
    if (group & not_base64) return Bytes::failure(invalid_symbol(text, first_invalid(i)));
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  if (left == 0) {
    if (padding != 0) return Bytes::failure("Invalid padding");
    return bytes;
  }
  std::uint32_t group = 0;
  for (std::size_t i = whole; i < symbols; ++i) group |= value(i, i - whole);
  if (group & not_base64) return Bytes::failure(invalid_symbol(text, first_invalid(whole)));
  if (left == 1) return Bytes::failure("Invalid input length: " + decimal(symbols));
  // The last character's bits beyond the last whole byte carry no data.
  const std::uint32_t unused = left == 2 ? 0xFFFF : 0xFF;
  if (group & unused) {
    return Bytes::failure(concat({"Invalid last symbol ", decimal(static_cast<unsigned char>(text[symbols - 1])),
                                  ", offset ", decimal(symbols - 1), "."}));
  }
  out[0] = static_cast<std::uint8_t>(group >> 16);
  if (left == 3) out[1] = static_cast<std::uint8_t>(group >> 8);
  if (padding != 4 - left) return Bytes::failure("Invalid padding");
  return bytes;
}

// ---------------------------------------------------------------- reading

namespace detail {

std::optional<std::string> read_value(const Value& value, ReadInto read, void* target) {
  ValueInput input(value);
  try {
    read(input, target);
  } catch (ReadFailure& failure) {
    return std::move(failure.message);
  }
  return std::nullopt;
}

void read_members(Input& input, const Keys& keys, ReadMember read_member, void* context) {
  const auto find = [&](std::string_view key) {
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
      if (keys.keys[i] == key) return i;
    }
    return keys.keys.size();
  };
  switch (input.ahead()) {
    case Input::Ahead::object: {
      input.begin_object({});
      std::uint64_t given = 0;
      std::string scratch;
      while (const auto key = input.next_key(scratch)) {
        const std::size_t index = find(*key);
        if (index == keys.keys.size()) {
          input.skip();
          continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (given & bit) input.fail(concat({"duplicate field `", keys.keys[index], "`"}));
        given |= bit;
        read_member(context, index);
      }
      if (const std::uint64_t missing = keys.required & ~given) {
        input.fail(concat({"missing field `", keys.keys[static_cast<std::size_t>(std::countr_zero(missing))], "`"}));
      }
      return;
    }
    case Input::Ahead::array: {
      input.begin_array({});
      for (std::size_t index = 0; index < keys.keys.size(); ++index) {
        if (!input.next_element()) {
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
  target = input.string(scratch);
}

void read(Input& input, geom::Point& target) { read_pair(input, target.x, target.y); }
void read(Input& input, geom::Size& target) { read_pair(input, target.width, target.height); }
void read(Input& input, geom::Rect& target) { read_box(input, target); }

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
  for (const double part : {box.x, box.y, box.width, box.height}) elements.emplace_back(part);
  return array;
}

}  // namespace json
