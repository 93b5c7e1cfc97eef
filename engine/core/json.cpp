/*
 * Writes JSON values as text, reads typed records back from JSON, and converts bytes to and from
 * base64. Records are read through the Input interface, which has two sources: the raw bytes of a
 * text, read in one forward pass, and a value that is already parsed. The read overloads and
 * read_members pull what they need from it in document order: open a container, ask for the next
 * element or key, take or skip that value, until the container closes. A failure anywhere is
 * thrown as ReadFailure and turned into a returned message by detail::read_text or
 * detail::read_value. Writing goes the other way, through one recursive walk over the value, where
 * Form decides how floats are written.
 */
#include "core/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace json {

namespace {

// The readers' names of the number types, as their messages print them.
constexpr std::string_view f64_name = "f64";
constexpr std::string_view i64_name = "i64";
constexpr std::string_view u64_name = "u64";

// Records, lists and objects read as values may nest this deep, not deeper;
// a skipped value has no such limit.
constexpr std::size_t max_depth = 128;

constexpr std::string_view pair_expected = "an array of length 2";

// A failed read; caught by read_text and read_value, never let out.
struct ReadFailure {
  std::string message;
};

// Adds up the lengths first, so the text is allocated once however many parts there are.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const auto part : parts) text += part;
  return text;
}

template <class Integer>
std::string decimal(Integer value) {
  // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out of
  // room here.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// ------------------------------------------------------------ number text

// The shortest digits that read back as the same finite double, and the
// power of ten of the first one.
struct Digits {
  bool negative = false;
  char digits[24];
  int count = 0;
  int exponent = 0;
};

// Splits the scientific notation of to_chars into sign, digits and exponent. 123.4 is printed as
// 1.234e+02 and becomes the digits 1234 with exponent 2. The value must be finite, since the loop
// below looks for an e.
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
  ++p;
  const bool negative_exponent = *p == '-';
  // The sign of the exponent is stepped over by hand because from_chars does not accept a plus.
  ++p;
  std::from_chars(p, end, d.exponent);
  if (negative_exponent) d.exponent = -d.exponent;
  return d;
}

// 123.4, 0.00001, 9500000000000000.0: no exponent, at least one fraction digit.
void append_plain(std::string& out, const Digits& d) {
  if (d.negative) out += '-';
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  // With exponent -5 and the single digit 1, four zeros follow the point: 0.00001.
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
    return;
  }
  // The count of digits before the point. 1234 with exponent 2 has three, giving 123.4, while 95
  // with exponent 15 has sixteen and is filled up with fourteen zeros.
  const auto whole = static_cast<std::size_t>(d.exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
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
  // decimal writes the exponent without padding, so 1e-07 from to_chars comes out as 1e-7.
  out += decimal(d.exponent < 0 ? -d.exponent : d.exponent);
}

// Whole values below this are exact doubles and print as their integer.
constexpr double whole_limit = 9e15;

bool is_whole_below_limit(double value) {
  return std::fabs(value) < whole_limit && value == std::trunc(value);
}

// Writes a float in one of three ways: whole values below whole_limit as integers, middling ones
// in plain notation, and the rest with an exponent. A file gets 5 for the value 5.0, while an
// answer gets 5.0, so that there a float can still be told from an integer.
void append_float(std::string& out, double value, Form form) {
  // An answer says plainly that a number is missing; a file must stay
  // readable as a design, so there a non-finite number is written finite.
  if (form == Form::answer && !std::isfinite(value)) {
    out += "null";
    return;
  }
  // In a file NaN becomes 0, and an infinity becomes the largest double with the same sign. In an
  // answer neither gets this far.
  if (std::isnan(value)) value = 0;
  if (std::isinf(value)) value = std::copysign(std::numeric_limits<double>::max(), value);

  if (is_whole_below_limit(value)) {
    const auto whole = static_cast<std::int64_t>(value);
    if (form == Form::file) {
      out += decimal(whole);  // -0.0 becomes 0
      return;
    }
    // The integer has lost the sign of a negative zero, so it is put back here and an answer shows
    // -0.0.
    if (whole == 0 && std::signbit(value)) out += '-';
    out += decimal(whole);
    out += ".0";
    return;
  }
  const Digits d = shortest(value);
  // 0.00001 has exponent -5 and stays plain, 0.000001 becomes 1e-6, and 1e16 becomes 1e+16. Whole
  // values from 9e15 up also come through here, so those below 1e16 end in .0 even in a file.
  if (d.exponent >= -5 && d.exponent <= 15) {
    append_plain(out, d);
  } else {
    append_exponent(out, d);
  }
}

// How messages show a float: every digit in plain notation, 2 as 2.0.
std::string float_text(double value) {
  std::string text;
  append_plain(text, shortest(value));
  return text;
}

std::string found_float(double value) { return concat({"floating point `", float_text(value), "`"}); }

template <class Integer>
std::string found_integer(Integer value) {
  return concat({"integer `", decimal(value), "`"});
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return concat({"invalid type: ", found, ", expected ", expected});
}

template <class Integer>
std::string out_of_range(Integer value, std::string_view type) {
  return concat({"invalid value: ", found_integer(value), ", expected ", type});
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

// The list of choices is worded by its length: one name stands alone, two are joined by "or", and
// three or more follow "one of" with commas between them.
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

std::string record_expected(const RecordName& name) {
  return concat({name.variant ? "struct variant " : "struct ", name.name});
}

std::string record_expected(const RecordName& name, std::size_t count) {
  return concat({record_expected(name), " with ", decimal(count), count == 1 ? " element" : " elements"});
}

// ------------------------------------------------------------ texts, bytes

constexpr std::uint64_t ones = 0x0101010101010101;
// The top bit of each byte in a word. find_special arranges its tests so that a hit sets one of
// these bits.
constexpr std::uint64_t highs = 0x8080808080808080;

// The first byte that a JSON text cannot hold as it is: a quote, a
// backslash, a control character, or the start of a character beyond ASCII.
const char* find_special(const char* p, const char* end) {
  // Tests eight bytes at once. XOR turns a wanted byte into zero, and subtracting one from a zero
  // byte borrows into its top bit. For control characters 0x20 is subtracted: 0x1F gives 0xFF and
  // sets the top bit, 'A' gives 0x21 and does not. The word itself is added for bytes from 0x80
  // up.
  while (end - p >= 8) {
    std::uint64_t word;
    // memcpy reads the word at any alignment, which a cast pointer would not allow.
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    const std::uint64_t hit = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                              ((word - ones * 0x20) & ~word) | word;
    // A borrow can also mark bytes next to a real hit, so the bits only say that the word holds
    // one. The byte loop below finds which byte it is, and this works for either byte order.
    if (hit & highs) break;
    p += 8;
  }
  // Handles the last bytes, fewer than eight, as well as a word in which something was found.
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// The length of the UTF-8 character at p, or 0 when the bytes are not one.
std::size_t utf8_length(const char* p, const char* end) {
  const auto at = [&](std::size_t i) {
    // Reading past the end gives 0, which is not a continuation byte, so a character cut off by
    // the end counts as invalid without a separate length check.
    return p + i < end ? static_cast<unsigned char>(p[i]) : 0u;
  };
  const auto continuation = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
  const unsigned lead = at(0);
  // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes. The
  // tighter bounds on the second byte after 0xE0 and 0xF0 likewise refuse forms longer than
  // needed.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = at(1);
    const bool ok = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                    : lead == 0xED ? second >= 0x80 && second <= 0x9F  // no surrogates
                                   : continuation(1);
    return ok && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = at(1);
    const bool ok = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                    : lead == 0xF4 ? second >= 0x80 && second <= 0x8F  // up to U+10FFFF
                                   : continuation(1);
    return ok && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// Appends one code point as one to four bytes; U+20AC becomes E2 82 AC. The code must be at most
// 0x10FFFF and no surrogate, which escape makes sure of before calling.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Copies the runs between special bytes as a whole and treats only the special ones singly. Valid
// characters beyond ASCII are written as they are, not as escapes.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    const char* special = find_special(p, end);
    out.append(p, special);
    if (special == end) break;
    const auto c = static_cast<unsigned char>(*special);
    // One byte is consumed by default. A valid multi-byte character moves p further below, while
    // an invalid byte is replaced alone and reading goes on right behind it.
    p = special + 1;
    if (c >= 0x80) {
      if (const std::size_t length = utf8_length(special, end)) {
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

// Writes the value and everything in it without any white space. It calls itself for nested
// values, so the stack grows with their depth. get_ref is used for strings and containers to avoid
// copying them.
void append_value(std::string& out, const Value& value, Form form) {
  switch (value.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += decimal(value.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += decimal(value.get<std::uint64_t>()); return;
    case Value::value_t::number_float: append_float(out, value.get<double>(), form); return;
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
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
  }
  // Binary and discarded values end here. This is a logic_error and not a ReadFailure, as it
  // concerns the caller's value and not some input.
  throw std::logic_error("json: a value without a JSON form");
}

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Valid symbols have values from 0 to 63, so this mark is the only entry with its two top bits
// set. base64_decode relies on that to test four symbols at once.
constexpr std::uint8_t not_base64 = 0xFF;

// The reverse of the alphabet, computed at compile time: indexed by a symbol's byte it gives the
// six-bit value, and not_base64 for every other byte, the padding sign included.
constexpr std::array<std::uint8_t, 256> base64_values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(not_base64);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(base64_alphabet[i])] = i;
  return values;
}();

std::string invalid_symbol(std::string_view text, std::size_t offset) {
  return concat({"Invalid symbol ", decimal(static_cast<unsigned char>(text[offset])), ", offset ",
                 decimal(offset), "."});
}

// ------------------------------------------------------------ the text reader

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads records straight from the bytes of a JSON text; nothing is stored
// but what the records take.
class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Called after the record has been read. Only white space may follow it, so a second value in
  // the same text is an error.
  void finish() {
    skip_space();
    if (p_ != end_) fail_ahead("trailing characters");
  }

  // Integers are accepted as floats too, rounded to the nearest double when they are too large to
  // be exact.
  double f64() override {
    if (!number_ahead()) wrong_type(f64_name);
    return to_double(scan_number());
  }

  std::int64_t i64() override {
    if (!number_ahead()) wrong_type(i64_name);
    // The number is scanned before its kind is known, so messages about a wrong kind or range
    // point at its last byte.
    const Number number = scan_number();
    if (const auto whole = integer(number)) {
      if (whole->negative) return whole->signed_value;
      if (whole->unsigned_value <= std::numeric_limits<std::int64_t>::max()) {
        return static_cast<std::int64_t>(whole->unsigned_value);
      }
      // The number fits 64 bits unsigned but not signed, such as 9223372036854775808. Still larger
      // ones do not count as integers and are reported as floats below.
      fail(out_of_range(whole->unsigned_value, i64_name));
    }
    fail(invalid_type(found_float(to_double(number)), i64_name));
  }

  std::uint64_t u64() override {
    if (!number_ahead()) wrong_type(u64_name);
    const Number number = scan_number();
    if (const auto whole = integer(number)) {
      // -0 passes here as 0, because integer does not mark it as negative.
      if (!whole->negative) return whole->unsigned_value;
      fail(out_of_range(whole->signed_value, u64_name));
    }
    fail(invalid_type(found_float(to_double(number)), u64_name));
  }

  bool boolean() override {
    skip_space();
    const int c = peek();
    if (c != 't' && c != 'f') wrong_type("a boolean");
    literal(c == 't' ? "true" : "false");
    return c == 't';
  }

  // The view points into the input or into scratch, so it holds only while both are left alone. A
  // caller that keeps the text must copy it.
  std::string_view string(std::string& scratch) override {
    skip_space();
    if (peek() != '"') wrong_type("a string");
    return scan_string(&scratch);
  }

  // Takes the null if there is one. Otherwise only white space is passed and the value is still
  // ahead, so a caller can test for null first and then read normally.
  bool null() override {
    skip_space();
    if (peek() != 'n') return false;
    literal("null");
    return true;
  }

  Ahead ahead() override {
    skip_space();
    return peek() == '{' ? Ahead::object : peek() == '[' ? Ahead::array : Ahead::other;
  }

  void begin_array(std::string_view expected) override {
    skip_space();
    if (peek() != '[') wrong_type(expected);
    open();
  }

  // Moves to the next element and returns true when its value is ahead, or closes the array and
  // returns false. After true, the caller must read or skip exactly one value before calling
  // again.
  bool next_element() override {
    // The mark is taken before anything is looked at, since it decides whether a comma is needed:
    // none before the first element, one before each later one.
    const bool first = take_first();
    skip_space();
    const int c = peek();
    if (c == ']') {
      ++p_;
      levels_.pop_back();
      return false;
    }
    if (c < 0) fail_ahead("EOF while parsing a list");
    if (first) return true;
    if (c != ',') fail_ahead("expected `,` or `]`");
    ++p_;
    skip_space();
    // Checked here so that [1,] is reported as a trailing comma and not as a missing value.
    if (peek() == ']') fail_ahead("trailing comma");
    return true;
  }

  // Closes an array whose expected elements have all been read. Anything but the closing bracket
  // is an error, and the comma is passed first so that the message points at the surplus element.
  void end_tuple(std::size_t) override {
    skip_space();
    const int c = peek();
    if (c == ']') {
      ++p_;
      levels_.pop_back();
      return;
    }
    if (c < 0) fail_ahead("EOF while parsing a list");
    if (c == ',') {
      ++p_;
      skip_space();
      if (peek() == ']') fail_ahead("trailing comma");
    }
    fail_ahead("trailing characters");
  }

  void begin_object(std::string_view expected) override {
    skip_space();
    if (peek() != '{') wrong_type(expected);
    open();
  }

  // The object's counterpart of next_element. It also takes the key and its colon, so the member's
  // value is ahead on return. The key may lie in scratch and is lost when that is used again.
  std::optional<std::string_view> next_key(std::string& scratch) override {
    const bool first = take_first();
    skip_space();
    const int c = peek();
    if (c == '}') {
      ++p_;
      levels_.pop_back();
      return std::nullopt;
    }
    if (c < 0) fail_ahead("EOF while parsing an object");
    if (!first) {
      if (c != ',') fail_ahead("expected `,` or `}`");
      ++p_;
      skip_space();
      if (peek() == '}') fail_ahead("trailing comma");
    }
    return key(&scratch);
  }

  // Iterative, so that no nesting of the skipped value can exhaust the stack.
  void skip() override {
    // Holds the closing sign of each container that is open within the skipped value, innermost
    // last. The levels in levels_ are not touched.
    std::vector<char> closers;
    while (true) {
      skip_space();
      switch (peek()) {
        case '{':
          ++p_;
          skip_space();
          if (peek() == '}') {
            ++p_;
            break;
          }
          closers.push_back('}');
          // A null scratch means the key is checked but not decoded. The continue then goes on to
          // read the member's value.
          key(nullptr);
          continue;
        case '[':
          ++p_;
          skip_space();
          if (peek() == ']') {
            ++p_;
            break;
          }
          closers.push_back(']');
          continue;
        case '"': scan_string(nullptr); break;
        case 't': literal("true"); break;
        case 'f': literal("false"); break;
        case 'n': literal("null"); break;
        case -1: fail_ahead("EOF while parsing a value");
        default:
          if (!number_ahead()) fail_ahead("expected value");
          scan_number();
      }
      // After a value: close what ends here, or go on to the next member.
      while (!closers.empty()) {
        skip_space();
        const char closer = closers.back();
        const int c = peek();
        if (c == closer) {
          ++p_;
          closers.pop_back();
          continue;
        }
        if (c < 0) fail_ahead(closer == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (c != ',') fail_ahead(closer == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
        ++p_;
        skip_space();
        if (peek() == closer) fail_ahead("trailing comma");
        // In an object a key stands between the comma and the next value; in an array the value
        // follows directly.
        if (closer == '}') key(nullptr);
        break;
      }
      if (closers.empty()) return;
    }
  }

  // Reads a choice without contents and returns its index in texts. It may be written as a plain
  // string or as an object with that name as its only key and null as its value.
  std::size_t unit_variant(std::span<const std::string_view> texts) override {
    skip_space();
    if (peek() == '"') {
      std::string scratch;
      return variant_index(texts, scan_string(&scratch));
    }
    if (peek() != '{') fail_ahead(peek() < 0 ? "EOF while parsing a value" : "expected value");
    open();
    const std::size_t index = variant_key(texts);
    // null leaves the position unchanged when something else is ahead, so wrong_type can still
    // describe that value.
    if (!null()) wrong_type("unit");
    end_variant();
    return index;
  }

  // Reads the name of a choice that has contents and leaves those ahead. The caller reads them and
  // then calls end_variant, which takes the closing brace.
  std::size_t begin_variant(std::span<const std::string_view> texts) override {
    skip_space();
    if (peek() == '"') {
      std::string scratch;
      // Called only for its failure: an unknown name is reported as such, and a known one goes on
      // to the message that contents were expected.
      variant_index(texts, scan_string(&scratch));
      fail("invalid type: unit variant, expected struct variant");
    }
    if (peek() != '{') fail_ahead(peek() < 0 ? "EOF while parsing a value" : "expected value");
    open();
    return variant_key(texts);
  }

  // An object that stands for a choice has exactly one member, so even a comma is refused here.
  void end_variant() override {
    skip_space();
    if (peek() == '}') {
      ++p_;
      levels_.pop_back();
      return;
    }
    fail_ahead(peek() < 0 ? "EOF while parsing an object" : "expected value");
  }

  // describe_ahead reads a scalar to name it, so the reported position is behind the scalar. If
  // the value ahead is malformed, its own syntax error is thrown instead.
  [[noreturn]] void wrong_type(std::string_view expected) override {
    fail(invalid_type(describe_ahead(), expected));
  }

  // Reading stopped after the last byte taken.
  [[noreturn]] void fail(std::string_view message) override {
    fail_at(static_cast<std::size_t>(p_ - begin_), message);
  }

 private:
  struct Number {
    std::string_view text;
    bool integer;  // no fraction, no exponent
  };

  struct Integer {
    bool negative;
    std::int64_t signed_value;     // when negative
    std::uint64_t unsigned_value;  // otherwise
  };

  // Stopped at the byte ahead (its column counts it).
  [[noreturn]] void fail_ahead(std::string_view message) {
    // The byte ahead is counted as taken, but never past the end of the text. For {"a":1,} the
    // closing brace is byte 8, and the message says column 8.
    fail_at(std::min(static_cast<std::size_t>(p_ - begin_) + 1, static_cast<std::size_t>(end_ - begin_)),
            message);
  }

  // `taken` bytes were read: the position is that of the last of them.
  [[noreturn]] void fail_at(std::size_t taken, std::string_view message) {
    // Lines are counted only when something fails, which spares the reader from tracking them.
    // Columns count bytes, not characters, and the column is 0 when the last taken byte is a line
    // break.
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < taken; ++i) {
      if (begin_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    throw ReadFailure{concat({message, " at line ", decimal(line), " column ", decimal(taken - line_start)})};
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Returns -1 at the end. Bytes are widened as unsigned, so no byte of the input can be mistaken
  // for it.
  int peek() const { return p_ == end_ ? -1 : static_cast<unsigned char>(*p_); }

  bool number_ahead() {
    skip_space();
    return peek() == '-' || is_digit(peek());
  }

  // Opens an array or object at the byte ahead.
  void open() {
    // Compared before the push: with max_depth at 128, levels_ holds at most 127 entries and
    // opening one more fails. This bounds the recursion of the record readers, which open a level
    // for each nesting.
    if (levels_.size() + 1 >= max_depth) fail_ahead("recursion limit exceeded");
    levels_.push_back(1);
    ++p_;
  }

  // True when the innermost array or object has given no member yet.
  bool take_first() {
    // levels_ must not be empty here, so next_element and next_key may be called only between an
    // opening and its close.
    const bool first = levels_.back() != 0;
    levels_.back() = 0;
    return first;
  }

  void literal(std::string_view word) {
    for (const char c : word) {
      if (p_ == end_) fail_ahead("EOF while parsing a value");
      if (*p_ != c) fail_ahead("expected ident");
      ++p_;
    }
  }

  // A member's key and its colon; the key must be a text.
  std::string_view key(std::string* scratch) {
    skip_space();
    if (peek() < 0) fail_ahead("EOF while parsing an object");
    if (peek() != '"') fail_ahead("key must be a string");
    const std::string_view name = scan_string(scratch);
    skip_space();
    if (peek() != ':') fail_ahead(peek() < 0 ? "EOF while parsing an object" : "expected `:`");
    ++p_;
    return name;
  }

  std::size_t variant_key(std::span<const std::string_view> texts) {
    skip_space();
    if (peek() == '}') fail_ahead("expected value");
    std::string scratch;
    return variant_index(texts, key(&scratch));
  }

  std::size_t variant_index(std::span<const std::string_view> texts, std::string_view name) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == name) return i;
    }
    fail(unknown_variant(name, texts));
  }

  // Checks the JSON grammar of a number and returns its text without converting it. The caller
  // must have seen a minus or a digit ahead, as number_ahead does, because the first byte is read
  // without an end check.
  Number scan_number() {
    const char* start = p_;
    bool whole = true;
    // Requires at least one digit and takes as many as follow. It is used for the whole part, the
    // fraction and the exponent alike.
    const auto digits = [&] {
      if (p_ == end_) fail_ahead("EOF while parsing a value");
      if (!is_digit(*p_)) fail_ahead("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    };
    if (*p_ == '-') ++p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
      // A leading zero must stand alone, so 01 is refused while 0, 0.5 and 0e1 pass.
      if (p_ != end_ && is_digit(*p_)) fail_ahead("invalid number");
    } else {
      digits();
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      whole = false;
      digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      whole = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
    }
    return {std::string_view(start, static_cast<std::size_t>(p_ - start)), whole};
  }

  // The value of an integer written without fraction or exponent, when it
  // fits 64 bits; otherwise it is a float, as JSON readers commonly take it.
  static std::optional<Integer> integer(const Number& number) {
    // 1.0 and 1e2 are floats by their notation, even though their values are whole.
    if (!number.integer) return std::nullopt;
    const char* first = number.text.data();
    const char* last = first + number.text.size();
    Integer whole{};
    if (*first == '-') {
      if (std::from_chars(first, last, whole.signed_value).ec != std::errc{}) return std::nullopt;
      whole.negative = whole.signed_value < 0;  // -0 is 0
      return whole;
    }
    // from_chars fails when the number needs more than 64 bits. 18446744073709551616 then counts
    // as a float and is shown in messages as 18446744073709552000.0.
    if (std::from_chars(first, last, whole.unsigned_value).ec != std::errc{}) return std::nullopt;
    return whole;
  }

  // The nearest double, correctly rounded whatever the number of digits.
  double to_double(const Number& number) {
    double value = 0;
    const char* first = number.text.data();
    const auto result = std::from_chars(first, first + number.text.size(), value);
    // from_chars reports too large and too small alike and leaves value unchanged, so the text has
    // to tell which it was. Too small becomes zero with the sign kept; too large is an error.
    if (result.ec == std::errc::result_out_of_range) {
      if (below_one(number.text)) return first[0] == '-' ? -0.0 : 0.0;
      fail("number out of range");
    }
    return value;
  }

  // Whether a number too small or too large for a double is the small kind.
  static bool below_one(std::string_view text) {
    std::size_t i = text.front() == '-' ? 1 : 0;
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // For 12345e-400 the first digit stands for 10^4, so the order is 4 - 400 = -396 and the
    // number is the small kind.
    long long order = static_cast<long long>(i - start) - 1;  // power of ten of the first digit
    if (text[start] == '0') {
      order = -1;
      if (i < text.size() && text[i] == '.') {
        // Each zero right after the point moves the first significant digit down by one: 0.001 has
        // order -3.
        for (++i; i < text.size() && text[i] == '0'; ++i) --order;
      }
    }
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
      long long exponent = 0;
      std::size_t j = e + 1;
      const bool negative = text[j] == '-';
      if (text[j] == '-' || text[j] == '+') ++j;
      // The cap keeps an exponent with very many digits from overflowing.
      for (; j < text.size(); ++j) exponent = std::min(exponent * 10 + (text[j] - '0'), 1'000'000'000LL);
      order += negative ? -exponent : exponent;
    }
    return order < 0;
  }

  // A text at the quote ahead. Without escapes the view is into the input;
  // with them the text is decoded into `scratch`, or only checked when that is null.
  std::string_view scan_string(std::string* scratch) {
    ++p_;
    const char* start = p_;
    while (true) {
      p_ = find_special(p_, end_);
      if (p_ == end_) fail_ahead("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return text;
      }
      if (c == '\\') break;
      plain_byte();
    }
    // Keeps what was read before the first backslash and discards whatever scratch held earlier.
    if (scratch) scratch->assign(start, p_);
    while (true) {
      escape(scratch);
      const char* run = p_;
      while (true) {
        p_ = find_special(p_, end_);
        if (p_ == end_) fail_ahead("EOF while parsing a string");
        if (*p_ == '"' || *p_ == '\\') break;
        plain_byte();
      }
      // The run between two escapes is copied in one piece. It may be empty, as when one escape
      // directly follows another.
      if (scratch) scratch->append(run, p_);
      if (*p_ == '"') {
        ++p_;
        // Without scratch the decoded text does not exist, so the view is empty. Only callers that
        // skip the text pass null.
        return scratch ? std::string_view(*scratch) : std::string_view();
      }
    }
  }

  // A byte that find_special stopped at that is neither quote nor backslash.
  void plain_byte() {
    if (static_cast<unsigned char>(*p_) < 0x20) {
      fail_ahead("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const std::size_t length = utf8_length(p_, end_);
    if (length == 0) fail_ahead("invalid unicode code point");
    p_ += length;
  }

  // Decodes one escape, starting at its backslash, and appends the result to out unless that is
  // null. The checks are the same either way, so a skipped text is tested as strictly as one that
  // is kept.
  void escape(std::string* out) {
    ++p_;  // the backslash
    if (p_ == end_) fail_ahead("EOF while parsing a string");
    const char c = *p_;
    char plain;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        ++p_;
        std::uint32_t code = hex4();
        // A low surrogate is valid only as the second half of a pair, which is taken below.
        if (code >= 0xDC00 && code <= 0xDFFF) fail("invalid unicode code point");
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("lone leading surrogate in hex escape");
          p_ += 2;
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, code);
        return;
      }
      default: fail_ahead("invalid escape");
    }
    ++p_;
    if (out) *out += plain;
  }

  // Takes exactly four hex digits in either case and stops behind them, which is why escape
  // returns without another step for this form.
  std::uint32_t hex4() {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) fail_ahead("EOF while parsing a string");
      const char c = *p_;
      const int digit = is_digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) fail_ahead("invalid escape");
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return code;
  }

  // What the value ahead is, for "invalid type": scalars are read to name them.
  std::string describe_ahead() {
    skip_space();
    switch (peek()) {
      case -1: fail_ahead("EOF while parsing a value");
      case 'n': literal("null"); return "null";
      case 't': literal("true"); return "boolean `true`";
      case 'f': literal("false"); return "boolean `false`";
      case '"': {
        std::string scratch;
        return found_string(scan_string(&scratch));
      }
      case '[': return "sequence";
      case '{': return "map";
      default: break;
    }
    if (!number_ahead()) fail_ahead("expected value");
    const Number number = scan_number();
    if (const auto whole = integer(number)) {
      return whole->negative ? found_integer(whole->signed_value) : found_integer(whole->unsigned_value);
    }
    return found_float(to_double(number));
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  // One entry per open array or object: 1 until its first member is taken.
  std::vector<std::uint8_t> levels_;
};

// ------------------------------------------------------------ the value reader

// Reads records from a parsed value, whose objects hold each key once.
class ValueInput final : public Input {
 public:
  // Only a pointer to the value is kept, and strings are handed out as views into it, so the value
  // must outlive this reader and stay unchanged.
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
    // is_number_integer is also true for unsigned numbers, hence the second test: large unsigned
    // values have to go through the range check below.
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

  // The view refers to the string inside the value, so scratch is not needed here.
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

  // Makes the next element current and steps the frame past it. At the end the frame is removed,
  // while current_ stays where it was until the enclosing container moves it.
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
      // Here the total length is known, so five elements where four were read give "invalid length
      // 5, expected fewer elements in array".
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

  // Nothing to do: the next next_key or next_element moves current_ whether or not this value was
  // looked at.
  void skip() override {}

  // No frame is opened for the object form, since its single member is taken directly. That is why
  // end_variant is not called here, unlike after begin_variant.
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
    // open works on current_, but variant_member has already moved that to the contents. It is set
    // back to the object for the frame to be opened, then forward again so that the caller reads
    // the contents. The frame counts toward the depth limit and is removed by end_variant.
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

  // A parsed value has no lines or columns, so the message carries no position.
  [[noreturn]] void fail(std::string_view message) override { throw ReadFailure{std::string(message)}; }

 private:
  struct Frame {
    const Value* container;
    std::size_t next;                          // arrays: the next element
    Value::object_t::const_iterator member;    // objects: the next member
  };

  void open() {
    // The same limit as in the text reader, so both sources accept the same depth of records.
    if (frames_.size() + 1 >= max_depth) fail("recursion limit exceeded");
    Frame frame{current_, 0, {}};
    // The iterator is set only for objects; arrays use the index, and get_ref would throw for the
    // wrong type.
    if (current_->is_object()) frame.member = current_->get_ref<const Value::object_t&>().begin();
    frames_.push_back(frame);
  }

  // The one member of an enumeration's object; its value becomes current.
  std::size_t variant_member(std::span<const std::string_view> texts) {
    if (!current_->is_object()) wrong_type("string or map");
    const auto& members = current_->get_ref<const Value::object_t&>();
    // Checked before begin() is used, because an empty object has no first member.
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

// Too few elements fail with the count that was found, and end_tuple refuses a third. first is
// already stored when second fails, so the target may be left half changed.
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
  // The order of the pointers is the order in the JSON array, and the write overload for a box
  // must keep to it.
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

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The full length is set at once, four symbols for each started group of three bytes, and filled
  // with padding signs. The code below overwrites all but the padding that is needed.
  std::string text(4 * ((bytes.size() + 2) / 3), '=');
  char* out = text.data();
  const std::uint8_t* in = bytes.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, out += 4) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[0] = base64_alphabet[group >> 18];
    out[1] = base64_alphabet[(group >> 12) & 63];
    out[2] = base64_alphabet[(group >> 6) & 63];
    out[3] = base64_alphabet[group & 63];
  }
  const std::size_t left = bytes.size() - whole;
  if (left > 0) {
    // One byte left gives two symbols and two padding signs, two bytes give three and one. The
    // missing bytes count as zero: the single byte 0x4D becomes TQ==.
    const std::uint32_t group = (std::uint32_t{in[whole]} << 16) |
                                (left == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
    out[0] = base64_alphabet[group >> 18];
    out[1] = base64_alphabet[(group >> 12) & 63];
    if (left == 2) out[2] = base64_alphabet[(group >> 6) & 63];
  }
  return text;
}

// Strict decoding: symbols are checked from left to right, then the length, then the unused bits,
// and the padding last. The order decides which message a text with several errors gets.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  using Bytes = Result<std::vector<std::uint8_t>>;
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Only padding signs at the very end are taken off. One further in stays among the symbols and
  // is refused as invalid.
  const std::size_t symbols = text.size() - padding;
  const std::size_t left = symbols % 4;
  const auto value = [&](std::size_t i) { return base64_values[static_cast<unsigned char>(text[i])]; };

  // Four symbols give three bytes, and a rest of two or three gives one or two more. A rest of one
  // adds nothing here and is refused later.
  std::vector<std::uint8_t> bytes(symbols / 4 * 3 + (left > 1 ? left - 1 : 0));
  std::uint8_t* out = bytes.data();
  const std::size_t whole = symbols - left;
  for (std::size_t i = 0; i < whole; i += 4, out += 3) {
    const std::uint8_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if ((a | b | c | d) & 0xC0) {  // only not_base64 has these bits
      // The combined test says only that one of the four is bad. The search must end within the
      // group, and it finds the first one for the message.
      std::size_t bad = i;
      while (value(bad) != not_base64) ++bad;
      return Bytes::failure(invalid_symbol(text, bad));
    }
    const std::uint32_t group = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  for (std::size_t i = whole; i < symbols; ++i) {
    if (value(i) == not_base64) return Bytes::failure(invalid_symbol(text, i));
  }
  // A single left symbol holds six bits, too few for a byte. Its validity was checked first, so a
  // wrong character is reported before the wrong length.
  if (left == 1) return Bytes::failure("Invalid input length: " + decimal(symbols));
  if (left > 1) {
    std::uint32_t group = 0;
    for (std::size_t i = whole; i < symbols; ++i) group = (group << 6) | value(i);
    // Two symbols hold 12 bits for one byte and three hold 18 for two, leaving 4 or 2 bits over.
    // They must be zero, so that each byte sequence has one encoding: TQ== is accepted, TR== fails
    // at offset 1.
    const std::uint32_t unused_bits = left == 2 ? 4 : 2;
    if (group & ((1u << unused_bits) - 1)) {
      return Bytes::failure(concat({"Invalid last symbol ", decimal(static_cast<unsigned char>(text[symbols - 1])),
                                    ", offset ", decimal(symbols - 1), "."}));
    }
    group >>= unused_bits;
    if (left == 3) *out++ = static_cast<std::uint8_t>(group >> 8);
    *out = static_cast<std::uint8_t>(group);
  }
  // Padding must complete the last group exactly: none after a full group, two signs after two
  // symbols, one after three. TQ= is refused, and so is a text of padding alone.
  if (padding != (left == 0 ? 0 : 4 - left)) return Bytes::failure("Invalid padding");
  return bytes;
}

// ---------------------------------------------------------------- reading

namespace detail {

// Returns nothing on success and the message on failure. The record is read first, and then finish
// checks that the text ends there. After a failure the target may hold the members read so far.
// Exceptions other than ReadFailure pass through.
std::optional<std::string> read_text(std::string_view text, ReadInto read, void* target) {
  TextInput input(text);
  try {
    read(input, target);
    input.finish();
  } catch (ReadFailure& failure) {
    return std::move(failure.message);
  }
  return std::nullopt;
}

std::optional<std::string> read_value(const Value& value, ReadInto read, void* target) {
  ValueInput input(value);
  try {
    read(input, target);
  } catch (ReadFailure& failure) {
    return std::move(failure.message);
  }
  return std::nullopt;
}

// Fills a record from an object by key or from an array by position, calling read_member with the
// index of each member found. keys.required has bit i set when key i must be present, so there can
// be no more than 64 keys.
void read_members(Input& input, const Keys& keys, ReadMember read_member, void* context) {
  const auto find = [&](std::string_view key) {
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
      if (keys.keys[i] == key) return i;
    }
    // The number of keys stands for "not found", as no valid index has that value.
    return keys.keys.size();
  };
  switch (input.ahead()) {
    case Input::Ahead::object: {
      // The kind is known from ahead, so this cannot fail for a wrong type and the empty text is
      // not shown.
      input.begin_object({});
      std::uint64_t given = 0;
      std::string scratch;
      while (const auto key = input.next_key(scratch)) {
        const std::size_t index = find(*key);
        if (index == keys.keys.size()) {
          // An unknown key is passed over without error, but its value still has to be consumed
          // for the next key to be found. Repeated unknown keys are not noticed.
          input.skip();
          continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        // Tested before read_member runs, so the first value of a repeated field is not
        // overwritten.
        if (given & bit) input.fail(concat({"duplicate field `", keys.keys[index], "`"}));
        given |= bit;
        read_member(context, index);
      }
      // Reports the first missing key in the order of keys. With keys 0 and 2 required and only 0
      // given, 0b101 & ~0b001 leaves 0b100, which is index 2.
      if (const std::uint64_t missing = keys.required & ~given) {
        input.fail(concat({"missing field `", keys.keys[static_cast<std::size_t>(std::countr_zero(missing))], "`"}));
      }
      return;
    }
    case Input::Ahead::array: {
      input.begin_array({});
      for (std::size_t index = 0; index < keys.keys.size(); ++index) {
        if (!input.next_element()) {
          // The array may end early if no later key is required. With the first two of three keys
          // required, two elements are enough, as 0b011 >> 2 is 0, while one fails because 0b011
          // >> 1 is not.
          if (keys.required >> index) input.fail(invalid_length(index, record_expected(keys.name, keys.keys.size())));
          return;
        }
        read_member(context, index);
      }
      // All keys are filled by now, so a longer array is an error, unlike an unknown key in an
      // object.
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
  // The view may point into the input or into scratch, so the text is copied into target. If
  // reading fails, target keeps its old content.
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
  // The same order in which read_box takes them, so a written box reads back unchanged in its
  // parts.
  for (const double part : {box.x, box.y, box.width, box.height}) elements.emplace_back(part);
  return array;
}

}  // namespace json
