/*
 * Parses JSON text one value at a time, straight into the caller's target, without building a
 * tree. A single cursor moves forward over the bytes; each reading method first passes white
 * space, decides by the byte ahead, and then consumes the value. Arrays, objects and variants push
 * an entry on a shared stack of open levels when they begin and pop it when they end, so begin,
 * member and end calls must pair up and each member's value must be consumed before the next is
 * asked for. Failures are thrown with a line and column and become a returned message at the entry
 * point.
 */
#include "core/base/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/json_internal.hpp"
#include "core/base/unicode.hpp"

// The text reader: records straight from the bytes of a JSON text.
namespace json {

namespace {

using namespace internal;

// Takes an int so that the -1 which peek() gives at the end of the input can be passed in and is
// simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads records straight from the bytes of a JSON text; nothing is stored
// but what the records take.
class TextInput final : public Input {
 public:
  // Only pointers are kept, so the bytes of `text` must outlive the reader and the views it hands
  // out.
  explicit TextInput(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Called once the outermost value is read: white space may follow it, but a second value as in
  // `1 2` fails.
  void finish() {
    skip_space();
    if (p_ != end_) fail_ahead("trailing characters");
  }

  double f64() override {
    if (!number_ahead()) wrong_type(f64_name);
    return to_double(scan_number());
  }

  // Integers are told apart by spelling and range: 9223372036854775808 fits 64 unsigned bits but
  // not i64, so it is an invalid value, while 2.0 is an invalid type. An integer too long even for
  // 64 bits also takes the second path and is reported as a float.
  std::int64_t i64() override {
    if (!number_ahead()) wrong_type(i64_name);
    const Number number = scan_number();
    if (const auto whole = integer(number)) {
      if (whole->negative) return whole->signed_value;
      if (whole->unsigned_value <= std::numeric_limits<std::int64_t>::max()) {
        return static_cast<std::int64_t>(whole->unsigned_value);
      }
      fail(out_of_range(whole->unsigned_value, i64_name));
    }
    fail(invalid_type(found_float(to_double(number)), i64_name));
  }

  std::uint64_t u64() override {
    if (!number_ahead()) wrong_type(u64_name);
    const Number number = scan_number();
    if (const auto whole = integer(number)) {
      // -0 arrives here as not negative with the value 0, so it is accepted; -1 is reported as out
      // of range.
      if (!whole->negative) return whole->unsigned_value;
      fail(out_of_range(whole->signed_value, u64_name));
    }
    fail(invalid_type(found_float(to_double(number)), u64_name));
  }

  bool boolean() override {
    skip_space();
    // The byte is kept because literal() moves the cursor past the word before the answer is
    // given.
    const int c = peek();
    if (c != 't' && c != 'f') wrong_type("a boolean");
    literal(c == 't' ? "true" : "false");
    return c == 't';
  }

  std::string_view string(std::string& scratch) override {
    skip_space();
    if (peek() != '"') wrong_type("a string");
    return scan_string(&scratch);
  }

  bool null() override {
    skip_space();
    // A leading `n` commits to null: a misspelt word such as `nil` fails in literal() and does not
    // answer false.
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

  bool next_element() override {
    return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
  }

  // The count is not needed here, since the text itself shows whether the array ends. After two
  // elements, `]` closes the level, `,]` is a trailing comma, and `,3` fails as trailing
  // characters.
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

  std::optional<std::string_view> next_key(std::string& scratch) override {
    if (!next_member('}', "EOF while parsing an object", "expected `,` or `}`")) return std::nullopt;
    return key(&scratch);
  }

  // Iterative, so that no nesting of the skipped value can exhaust the stack.
  void skip() override {
    // The closing bytes still owed, innermost last. This heap stack stands in for recursion and
    // leaves levels_ untouched, which is why the depth limit does not apply to skipped values.
    std::vector<char> closers;
    while (true) {
      skip_space();
      switch (peek()) {
        case '{':
        case '[': {
          const char closer = peek() == '{' ? '}' : ']';
          ++p_;
          skip_space();
          // An empty array or object is already a finished value, so it goes on to the closing
          // loop below without being pushed.
          if (peek() == closer) {
            ++p_;
            break;
          }
          closers.push_back(closer);
          // In an object the key and colon are consumed here, so that the next turn of the outer
          // loop finds a value in either kind of container. The null scratch means the key is
          // checked but not decoded.
          if (closer == '}') key(nullptr);
          continue;
        }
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
        // One value may end several containers: in `[1,{"a":2}]` the 2 is followed by `}` and then
        // `]`, each popping one closer.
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
        if (closer == '}') key(nullptr);
        break;
      }
      // Reached with closers left only after a comma, when another member's value is ahead; with
      // none left the whole value has been dropped.
      if (closers.empty()) return;
    }
  }

  std::size_t unit_variant(std::span<const std::string_view> texts) override {
    skip_space();
    if (peek() == '"') {
      std::string scratch;
      return variant_index(texts, scan_string(&scratch));
    }
    if (peek() != '{') fail_ahead(peek() < 0 ? "EOF while parsing a value" : "expected value");
    open();
    // The name is resolved before the payload is looked at, so an unknown name is reported ahead
    // of a payload that is not null.
    const std::size_t index = variant_key(texts);
    if (!null()) wrong_type("unit");
    end_variant();
    return index;
  }

  std::size_t begin_variant(std::span<const std::string_view> texts) override {
    skip_space();
    if (peek() == '"') {
      std::string scratch;
      // Called for its failure alone: an unknown name is reported as such, and only a known one
      // gets the message about the missing payload.
      variant_index(texts, scan_string(&scratch));
      fail("invalid type: unit variant, expected struct variant");
    }
    if (peek() != '{') fail_ahead(peek() < 0 ? "EOF while parsing a value" : "expected value");
    open();
    return variant_key(texts);
  }

  // Closes the level that open() pushed for the variant. Exactly one member is allowed, so a comma
  // after the payload fails like any other byte.
  void end_variant() override {
    skip_space();
    if (peek() == '}') {
      ++p_;
      levels_.pop_back();
      return;
    }
    fail_ahead(peek() < 0 ? "EOF while parsing an object" : "expected value");
  }

  // Describing the value consumes it when it is a scalar, so the position reported is that of its
  // last byte; before an array or object the cursor stays put. A malformed scalar fails with its
  // own message instead.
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
    // Adding one counts the offending byte itself: in `[1 2]` the 2 has offset 3 and is reported
    // as column 4. At the end of the input there is no such byte, so the count is capped at the
    // text's length.
    fail_at(std::min(static_cast<std::size_t>(p_ - begin_) + 1, static_cast<std::size_t>(end_ - begin_)),
            message);
  }

  // `taken` bytes were read: the position is that of the last of them.
  [[noreturn]] void fail_at(std::size_t taken, std::string_view message) {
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

  // The cast keeps bytes above 127 positive, so that none of them can be mistaken for the -1 that
  // marks the end.
  int peek() const { return p_ == end_ ? -1 : static_cast<unsigned char>(*p_); }

  bool number_ahead() {
    skip_space();
    return peek() == '-' || is_digit(peek());
  }

  // Opens an array or object at the byte ahead.
  void open() {
    // Checked before the push: with 127 levels open the next bracket fails. This bounds the
    // recursion of the read overloads, which call each other once per nested value.
    if (levels_.size() + 1 >= max_depth) fail_ahead("recursion limit exceeded");
    levels_.push_back(1);
    ++p_;
  }

  // Steps to the next member of the innermost array or object, or closes
  // it at `closer` and answers false.
  bool next_member(char closer, std::string_view eof, std::string_view expected) {
    // The flag is taken before anything else because only the first member comes without a comma
    // in front.
    const bool first = take_first();
    skip_space();
    const int c = peek();
    if (c == closer) {
      ++p_;
      // Dropping the entry makes the enclosing array or object the innermost again, with its own
      // flag intact.
      levels_.pop_back();
      return false;
    }
    if (c < 0) fail_ahead(eof);
    if (first) return true;
    if (c != ',') fail_ahead(expected);
    ++p_;
    skip_space();
    if (peek() == closer) fail_ahead("trailing comma");
    return true;
  }

  // True when the innermost array or object has given no member yet.
  bool take_first() {
    const bool first = levels_.back() != 0;
    levels_.back() = 0;
    return first;
  }

  // Compares byte by byte so that a failure points at the first wrong one. What follows the word
  // is not looked at: in `truex` the `x` is left for the next step to refuse.
  void literal(std::string_view word) {
    for (const char c : word) {
      if (p_ == end_) fail_ahead("EOF while parsing a value");
      if (*p_ != c) fail_ahead("expected ident");
      ++p_;
    }
  }

  // A member's key and its colon; the key must be a text.
  std::string_view key(std::string* scratch) {
    // A null scratch is for skip(), which ignores the name; with one, the returned view stays
    // valid after the colon is passed, as it points into the input or the scratch.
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
    // Without this check `{}` would be reported by key() as a key that is not a string.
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

  // Needs number_ahead() to have answered true, as the first byte is read without an end check. It
  // enforces the JSON grammar and leaves the conversion to integer() and to_double().
  Number scan_number() {
    const char* start = p_;
    bool whole = true;
    const auto digits = [&] {
      if (p_ == end_) fail_ahead("EOF while parsing a value");
      if (!is_digit(*p_)) fail_ahead("invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    };
    if (*p_ == '-') ++p_;
    if (p_ != end_ && *p_ == '0') {
      ++p_;
      // A leading zero must stand alone before the fraction or exponent, so `01` is refused while
      // `0.1` and `0` pass.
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
      // The spelling decides, not the value: 1e2 counts as a float, and reading it as an integer
      // fails.
      whole = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
    }
    return {std::string_view(start, static_cast<std::size_t>(p_ - start)), whole};
  }

  // The value of an integer written without fraction or exponent, when it
  // fits 64 bits; otherwise it is a float, as JSON readers commonly take it.
  static std::optional<Integer> integer(const Number& number) {
    if (!number.integer) return std::nullopt;
    const char* first = number.text.data();
    const char* last = first + number.text.size();
    Integer whole{};
    if (*first == '-') {
      if (std::from_chars(first, last, whole.signed_value).ec != std::errc{}) return std::nullopt;
      // Leaving `negative` false lets callers use unsigned_value, which is still 0 from the
      // initialization.
      whole.negative = whole.signed_value < 0;  // -0 is 0
      return whole;
    }
    if (std::from_chars(first, last, whole.unsigned_value).ec != std::errc{}) return std::nullopt;
    return whole;
  }

  // The nearest double, correctly rounded whatever the number of digits.
  double to_double(const Number& number) {
    double value = 0;
    const char* first = number.text.data();
    const auto result = std::from_chars(first, first + number.text.size(), value);
    // This one error code covers both directions, so the text itself must tell them apart: 1e-400
    // becomes zero with its sign kept, 1e400 fails.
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
    // `123` has three digits, so its first stands for 10 to the power 2. A number starting with 0
    // is handled below: 0.5 gives -1 and 0.001 gives -3.
    long long order = static_cast<long long>(i - start) - 1;  // power of ten of the first digit
    if (text[start] == '0') {
      order = -1;
      if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] == '0'; ++i) --order;
      }
    }
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
      long long exponent = 0;
      std::size_t j = e + 1;
      const bool negative = text[j] == '-';
      if (text[j] == '-' || text[j] == '+') ++j;
      // The cap keeps an absurdly long exponent from overflowing while leaving its sign to decide
      // the result.
      for (; j < text.size(); ++j) exponent = std::min(exponent * 10 + (text[j] - '0'), 1'000'000'000LL);
      order += negative ? -exponent : exponent;
    }
    return order < 0;
  }

  // A text at the quote ahead. Without escapes the view is into the input;
  // with them the text is decoded into `scratch`, or only checked when that is null.
  std::string_view scan_string(std::string* scratch) {
    // Expects the cursor on the opening quote. The first loop copies nothing and returns from
    // there if no backslash turns up.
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
    // Keeps the run before the first backslash; from here each round decodes one escape and
    // appends the plain run after it. For `a\nb` the scratch grows from `a` to `a` and a newline,
    // then `b`.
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
      if (scratch) scratch->append(run, p_);
      if (*p_ == '"') {
        ++p_;
        return scratch ? std::string_view(*scratch) : std::string_view();
      }
    }
  }

  // A byte that find_special stopped at that is neither quote nor backslash.
  void plain_byte() {
    if (static_cast<unsigned char>(*p_) < 0x20) {
      fail_ahead("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A length of 0 means the bytes form no valid sequence. Otherwise the whole character is
    // stepped over, so that the search resumes behind it and not inside it.
    const std::size_t length = unicode::sequence_length(p_, end_);
    if (length == 0) fail_ahead("invalid unicode code point");
    p_ += length;
  }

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
        // A low surrogate may only follow a high one. The digits are already consumed, so fail()
        // puts the position on the last of them.
        if (code >= 0xDC00 && code <= 0xDFFF) fail("invalid unicode code point");
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("lone leading surrogate in hex escape");
          p_ += 2;
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) unicode::append_utf8(*out, code);
        // hex4() has already moved past the last digit, so the step below for one-letter escapes
        // must not run.
        return;
      }
      default: fail_ahead("invalid escape");
    }
    ++p_;
    if (out) *out += plain;
  }

  std::uint32_t hex4() {
    std::uint32_t code = 0;
    // The cursor moves with each digit, so a bad one is still ahead when the failure is reported.
    // `00e9` builds up 0, 0, 14, 14 * 16 + 9 = 233.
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
      // Brackets are named without being entered, as their content does not matter for the
      // message.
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
  // The next byte not yet taken; it moves from begin_ to end_ and never back.
  const char* p_;
  const char* const end_;
  // One entry per open array or object: 1 until its first member is taken.
  std::vector<std::uint8_t> levels_;
};

}  // namespace

namespace detail {

std::optional<std::string> read_text(std::string_view text, ReadInto read, void* target) {
  TextInput input(text);
  try {
    read(input, target);
    // Inside the try block, so that leftover text fails the read just as a bad value does, even
    // though the target is already filled.
    input.finish();
  } catch (ReadFailure& failure) {
    // Only ReadFailure is turned into a message; other exceptions, such as a failed allocation,
    // pass through to the caller.
    return std::move(failure.message);
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace json
