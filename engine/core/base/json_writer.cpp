#include "core/base/json_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/json_internal.hpp"
#include "core/base/unicode.hpp"

namespace json {

namespace {

using namespace internal;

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
template <class Out>
void append_plain(Out& out, const Digits& d) {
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
template <class Out>
void append_exponent(Out& out, const Digits& d) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += decimal(d.exponent < 0 ? -d.exponent : d.exponent);
}

// Calls write(p) to write at most `most` bytes from p on, at the end of
// `out`; write answers where it stopped. A Buffer is written in place.
template <class Out, class Write>
void append_in_place(Out& out, std::size_t most, Write write) {
  if constexpr (std::is_same_v<Out, Buffer>) {
    const std::size_t at = out.size();
    out.resize(at + most);
    char* const end = write(out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
  } else {
    char buffer[64];
    static_assert(sizeof buffer >= max_number_length);
    char* const end = write(buffer);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
  }
}

template <class Out, class Integer>
void append_integer(Out& out, Integer value) {
  append_in_place(out, 24, [&](char* p) { return std::to_chars(p, p + 24, value).ptr; });
}

// ------------------------------------------------------------ plain decimals

// Coordinates make most of a large answer, and most of them are plain
// decimals of a few places. Their shortest text is found here with exact
// integer arithmetic; it is the text to_chars gives, only sooner.

// __extension__: a compiler's 128-bit integer, which pedantic C++ lacks.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t powers_of_ten[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
    1000000000000000000ULL, 10000000000000000000ULL};

// "00" to "99".
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int decimal_length(std::uint64_t x) {
  // log10(2) is about 1233 / 4096: a guess from the bit length, at most one short.
  const int guess = ((64 - std::countl_zero(x | 1)) * 1233) >> 12;
  return guess + (x >= powers_of_ten[guess] ? 1 : 0);
}

void write_pair(std::uint64_t pair, char* p) { std::memcpy(p, digit_pairs + 2 * pair, 2); }

// Eight digits of x below 10^8, leading zeros kept.
void write_eight(std::uint32_t x, char* p) {
  const std::uint32_t high = x / 10000, low = x % 10000;
  write_pair(high / 100, p);
  write_pair(high % 100, p + 2);
  write_pair(low / 100, p + 4);
  write_pair(low % 100, p + 6);
}

// The eight digits of x below 10^8 in one word, the first digit in its
// lowest byte, worked out lane by lane: halves of four digits, quarters of
// two, then single digits.
std::uint64_t eight_digits(std::uint32_t x) {
  std::uint64_t word = (x / 10000) | (std::uint64_t{x % 10000} << 32);
  const std::uint64_t hundreds = ((word * 5243) >> 19) & 0x0000007F0000007FULL;  // exact below 43,699
  word = hundreds | ((word - hundreds * 100) << 16);
  const std::uint64_t tens = ((word * 103) >> 10) & 0x000F000F000F000FULL;  // exact below 179
  word = tens | ((word - tens * 10) << 8);
  return word | 0x3030303030303030ULL;
}

void store(std::uint64_t word, char* p) {
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(p, &word, 8);
}

// digits / 10^decimals in plain notation with every decimal written, at p;
// answers the end. Written from the last digit back.
char* write_plain(std::uint64_t digits, int decimals, bool negative, char* p) {
  const int length = decimal_length(digits);
  // Most coordinates: all digits in one word, stored around the point.
  if (length <= 8) {
    if (negative) *p++ = '-';
    const std::uint64_t word = eight_digits(static_cast<std::uint32_t>(digits)) >> (8 * (8 - length));
    if (length > decimals) {
      const int whole = length - decimals;
      store(word, p);
      p[whole] = '.';
      store(word >> (8 * whole), p + whole + 1);
      return p + length + 1;
    }
    store(0x3030303030302E30ULL, p);  // "0.000000"
    store(0x3030303030303030ULL, p + 8);
    store(0x3030303030303030ULL, p + 16);
    store(word, p + 2 + decimals - length);
    return p + 2 + decimals;
  }
  // Longer ones, the whole part and the decimals each in words.
  if (length - decimals <= 8 && decimals <= 16) {
    if (negative) *p++ = '-';
    const std::uint64_t power = powers_of_ten[decimals];
    const std::uint64_t whole_part = digits / power, decimal_part = digits % power;
    const int whole = length > decimals ? length - decimals : 1;
    store(eight_digits(static_cast<std::uint32_t>(whole_part)) >> (8 * (8 - whole)), p);
    p += whole;
    *p++ = '.';
    if (decimals <= 8) {
      store(eight_digits(static_cast<std::uint32_t>(decimal_part)) >> (8 * (8 - decimals)), p);
    } else {
      const auto high = static_cast<std::uint32_t>(decimal_part / 100000000);
      const auto low = static_cast<std::uint32_t>(decimal_part % 100000000);
      store(eight_digits(high) >> (8 * (16 - decimals)), p);
      store(eight_digits(low), p + decimals - 8);
    }
    return p + decimals;
  }
  const int whole = length > decimals ? length - decimals : 1;
  if (negative) *p++ = '-';
  char* const end = p + whole + 1 + decimals;
  char* q = end;
  int left = decimals;
  for (; left >= 8; left -= 8) {
    q -= 8;
    write_eight(static_cast<std::uint32_t>(digits % 100000000), q);
    digits /= 100000000;
  }
  for (; left >= 2; left -= 2) {
    q -= 2;
    write_pair(digits % 100, q);
    digits /= 100;
  }
  if (left == 1) {
    *--q = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  *--q = '.';
  while (digits >= 100000000) {
    q -= 8;
    write_eight(static_cast<std::uint32_t>(digits % 100000000), q);
    digits /= 100000000;
  }
  while (digits >= 100) {
    q -= 2;
    write_pair(digits % 100, q);
    digits /= 100;
  }
  if (digits >= 10) {
    write_pair(digits, q - 2);
  } else {
    q[-1] = static_cast<char>('0' + digits);
  }
  return end;
}

// The shortest plain text that reads back as `value`, at p (room for 32
// bytes), for a value that is not whole, of magnitude from 1e-5 to below
// 2^52. Answers the end, or null for the values left to to_chars: those
// that need more than 19 decimals and those just above a power of two,
// whose interval is lopsided.
char* shortest_plain(double value, char* p) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (fraction == 0) return nullptr;
  const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
  const int shift = 1075 - biased;  // value = m / 2^shift, shift from 1 to 69
  // The values that read back as this one fill an interval 2^-shift wide.
  // At k decimals, the fewest for which the interval is wider than one step
  // of 10^-k, it is under ten steps wide.
  const int k = ((shift * 78913) >> 18) + 1;  // floor(shift * log10(2)) + 1
  if (k > 19) return nullptr;
  // The interval's ends, (2m -+ 1) / 2^(shift + 1), in steps of 10^-k; the
  // ends themselves read back as this value when m is even.
  const int ends_shift = shift + 1;
  const Wide low = Wide{2 * m - 1} * powers_of_ten[k];
  const Wide high = Wide{2 * m + 1} * powers_of_ten[k];
  const Wide below = (Wide{1} << ends_shift) - 1;
  auto first = static_cast<std::uint64_t>(low >> ends_shift);
  auto last = static_cast<std::uint64_t>(high >> ends_shift);
  if ((m & 1) == 0) {
    first += (low & below) != 0 ? 1 : 0;
  } else {
    first += 1;
    last -= (high & below) == 0 ? 1 : 0;
  }
  // Under ten steps wide, it holds at most one multiple of ten; when it
  // does, every shorter text that reads back is that one number.
  const std::uint64_t tens = (first + 9) / 10;
  if (tens * 10 <= last) {
    std::uint64_t digits = tens;
    int decimals = k - 1;
    // The digits stay below 2^53, so at most 15 zeros end them.
    const auto strip = [&](std::uint64_t power, int count) {
      const bool zeros = digits % power == 0;
      digits = zeros ? digits / power : digits;
      decimals -= zeros ? count : 0;
    };
    strip(100000000, 8);
    strip(10000, 4);
    strip(100, 2);
    strip(10, 1);
    return write_plain(digits, decimals, value < 0, p);
  }
  // Otherwise k decimals, the ones nearest the exact value, ties to even;
  // the interval lies evenly about the value, so they are inside it.
  const Wide exact = Wide{m} * powers_of_ten[k];
  auto digits = static_cast<std::uint64_t>(exact >> shift);
  const Wide rest = exact & ((Wide{1} << shift) - 1);
  const Wide half = Wide{1} << (shift - 1);
  if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
  return write_plain(digits, k, value < 0, p);
}

// Whole values below this are exact doubles and print as their integer.
constexpr double whole_limit = 9e15;

// Below the limit the integer conversion is exact, and cheaper than trunc.
bool is_whole_below_limit(double value) {
  return std::fabs(value) < whole_limit && value == static_cast<double>(static_cast<std::int64_t>(value));
}

template <class Out>
void append_float(Out& out, double value, Form form) {
  // Coordinates first: most numbers of a large answer are plain decimals.
  if (const double magnitude = std::fabs(value); magnitude >= 1e-5 && magnitude < 0x1p52 &&
                                                 static_cast<double>(static_cast<std::int64_t>(value)) != value) {
    append_in_place(out, max_number_length, [&](char* p) {
      if (char* const end = shortest_plain(value, p)) return end;
      return std::to_chars(p, p + max_number_length, value, std::chars_format::fixed).ptr;
    });
    return;
  }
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
    // At most 16 digits, a sign and ".0".
    append_in_place(out, 24, [&](char* p) {
      if (form == Form::file) return std::to_chars(p, p + 20, whole).ptr;  // -0.0 becomes 0
      if (whole == 0 && std::signbit(value)) *p++ = '-';
      p = std::to_chars(p, p + 20, whole).ptr;
      *p++ = '.';
      *p++ = '0';
      return p;
    });
    return;
  }
  // The shortest digits start at a power of ten from -5 to 15 exactly when
  // the magnitude lies in [1e-5, 1e16); there the fixed form of to_chars has
  // the same shortest digits, written in one step.
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    // A sign, "0.0000" and 17 digits at most, and ".0".
    append_in_place(out, max_number_length, [&](char* p) {
      p = std::to_chars(p, p + max_number_length - 2, value, std::chars_format::fixed).ptr;
      // Shortest digits of a value that is not whole below the limit always
      // hold a point: every whole number there is an exact double.
      if (magnitude >= whole_limit) {
        *p++ = '.';
        *p++ = '0';
      }
      return p;
    });
    return;
  }
  append_exponent(out, shortest(value));
}

}  // namespace

namespace internal {

// How messages show a float: every digit in plain notation, 2 as 2.0.
std::string float_text(double value) {
  std::string text;
  append_plain(text, shortest(value));
  return text;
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

// ------------------------------------------------------------ texts, trees

// The bytes find_special stops at.
constexpr std::array<bool, 256> special_bytes = [] {
  std::array<bool, 256> special{};
  for (std::size_t c = 0; c < special.size(); ++c) special[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return special;
}();

// Texts shorter than find_special's 16 bytes at once are checked byte by
// byte as they are copied.
constexpr std::size_t short_text = 15;

// A text's bytes as a JSON string holds them, without the quotes.
template <class Out>
void append_escaped(Out& out, std::string_view text);

template <class Out>
void append_string(Out& out, std::string_view text) {
  // A picture's text is most of a design file: make room for it and what
  // follows at once rather than copying it again as the buffer doubles.
  if (text.size() + 2 > out.capacity() - out.size()) out.reserve(2 * (out.size() + text.size() + 2));
  const char* p = text.data();
  const char* const end = p + text.size();
  // Keys and most texts need no escape: written in one step, short ones
  // (keys, ids, names) copied as they are checked.
  if constexpr (std::is_same_v<Out, Buffer>) {
    if (text.size() <= short_text) {
      const std::size_t at = out.size();
      out.resize(at + text.size() + 2);
      char* q = out.data() + at;
      *q++ = '"';
      const char* r = p;
      for (; r != end && !special_bytes[static_cast<unsigned char>(*r)]; ++r) *q++ = *r;
      if (r == end) {
        *q = '"';
        return;
      }
      out.resize(at);
    } else if (find_special(p, end) == end) {
      const std::size_t at = out.size();
      out.resize(at + text.size() + 2);
      char* const q = out.data() + at;
      q[0] = '"';
      if (!text.empty()) std::memcpy(q + 1, p, text.size());
      q[text.size() + 1] = '"';
      return;
    }
  }
  out += '"';
  append_escaped(out, text);
  out += '"';
}

// The escape of one byte below 0x80 that find_special stopped at, written at
// `q`; answers the end of what was written.
char* escape_ascii(unsigned char c, char* q) {
  const auto put = [&q](std::string_view text) {
    std::memcpy(q, text.data(), text.size());
    q += text.size();
  };
  switch (c) {
    case '"': put("\\\""); break;
    case '\\': put("\\\\"); break;
    case '\b': put("\\b"); break;
    case '\t': put("\\t"); break;
    case '\n': put("\\n"); break;
    case '\f': put("\\f"); break;
    case '\r': put("\\r"); break;
    default: {
      constexpr char hex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      put(std::string_view(escape, sizeof escape));
    }
  }
  return q;
}

// Escapes written in place: a G-code text breaks its run of plain bytes at
// every line, too often to grow the buffer step by step.
void append_escaped_in_place(Buffer& out, std::string_view text);

// Room is made for the worst case of each slice of a long text, not of the
// whole; slices end between characters.
void append_escaped_in_slices(Buffer& out, std::string_view text) {
  constexpr std::size_t slice = std::size_t{1} << 16;
  while (text.size() > slice) {
    // Before the lead byte of a sequence the slice would split. When the
    // last four bytes all continue one, the first beyond the slice belongs to
    // none and the slice is whole.
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    std::size_t cut = slice;
    while (cut > slice - 3 && continues(cut)) --cut;
    if (continues(cut)) cut = slice;
    append_escaped_in_place(out, text.substr(0, cut));
    text.remove_prefix(cut);
  }
  append_escaped_in_place(out, text);
}

void append_escaped_in_place(Buffer& out, std::string_view text) {
  // No byte takes more than six: \u00XX.
  const std::size_t at = out.size();
  out.resize(at + 6 * text.size());
  char* q = out.data() + at;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    const char* special = internal::find_special(p, end);
    const auto plain = static_cast<std::size_t>(special - p);
    if (plain > 0) std::memcpy(q, p, plain);
    q += plain;
    if (special == end) break;
    const auto c = static_cast<unsigned char>(*special);
    p = special + 1;
    if (c < 0x80) {
      q = escape_ascii(c, q);
    } else if (const std::size_t length = unicode::sequence_length(special, end)) {
      std::memcpy(q, special, length);
      q += length;
      p = special + length;
    } else {
      std::memcpy(q, "\xEF\xBF\xBD", 3);  // U+FFFD: the file must stay readable
      q += 3;
    }
  }
  out.resize(static_cast<std::size_t>(q - out.data()));
}

template <class Out>
void append_escaped(Out& out, std::string_view text) {
  if constexpr (std::is_same_v<Out, Buffer>) {
    append_escaped_in_slices(out, text);
    return;
  }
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
}

template <class Out>
void append_value(Out& out, const Value& value, Form form) {
  switch (value.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += *value.get_ptr<const bool*>() ? "true" : "false"; return;
    case Value::value_t::number_integer: append_integer(out, *value.get_ptr<const std::int64_t*>()); return;
    case Value::value_t::number_unsigned: append_integer(out, *value.get_ptr<const std::uint64_t*>()); return;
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
    case Value::value_t::binary:
    case Value::value_t::discarded: break;
  }
  throw std::logic_error("json: a value without a JSON form");
}

}  // namespace

// ---------------------------------------------------------------- trees

std::string to_text(const Value& value, Form form) {
  std::string out;
  out.reserve(128);
  append_value(out, value, form);
  return out;
}

std::size_t number_text(double number, Form form, char* out) {
  // Numbers have few characters: written into a small fixed string first.
  struct Fixed {
    char* data;
    std::size_t length = 0;
    Fixed& operator+=(char c) {
      data[length++] = c;
      return *this;
    }
    Fixed& operator+=(std::string_view text) {
      std::memcpy(data + length, text.data(), text.size());
      length += text.size();
      return *this;
    }
    void append(const char* text, std::size_t count) { *this += std::string_view(text, count); }
  } fixed{out};
  append_float(fixed, number, form);
  return fixed.length;
}

// ---------------------------------------------------------------- Buffer

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Buffer::~Buffer() { std::free(data_); }

// realloc moves a large block by remapping its pages, not by copying them,
// so a growing answer of hundreds of megabytes is never copied whole.
void Buffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void Buffer::grow(std::size_t needed) { reserve(std::max(needed, std::max<std::size_t>(2 * capacity_, 256))); }

void Buffer::append(const char* text, std::size_t length) {
  if (length > capacity_ - size_) grow(size_ + length);
  if (length > 0) std::memcpy(data_ + size_, text, length);
  size_ += length;
}

char* Buffer::release() {
  char* text = std::exchange(data_, nullptr);
  // Cut to size: the caller frees exactly what it was handed. Shrinking in
  // place never fails in practice; if it does, the larger block is freed as well.
  if (text && size_ > 0 && size_ < capacity_) {
    if (void* cut = std::realloc(text, size_)) text = static_cast<char*>(cut);
  }
  size_ = 0;
  capacity_ = 0;
  return text;
}

// ---------------------------------------------------------------- Writer

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::begin_object() {
  separate();
  out_ += '{';
  first_ = true;
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::end_object() {
  out_ += '}';
  first_ = false;
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::begin_array() {
  separate();
  out_ += '[';
  first_ = true;
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::end_array() {
  out_ += ']';
  first_ = false;
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::key(std::string_view key) {
  separate();
  append_string(out_, key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::value(double number) {
  separate();
  append_float(out_, number, form_);
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::flat_points(std::span<const geom::Point> points) {
  begin_array();
  if constexpr (std::is_same_v<Out, Buffer>) {
    // Room for the longest numbers and their commas, then cut to what was written.
    const std::size_t at = out_.size();
    out_.resize(at + points.size() * 2 * (max_number_length + 1));
    char* p = out_.data() + at;
    const auto put = [&](double number) {
      const double magnitude = std::fabs(number);
      if (magnitude >= 1e-5 && magnitude < 0x1p52 &&
          static_cast<double>(static_cast<std::int64_t>(number)) != number) {
        char* const end = shortest_plain(number, p);
        p = end ? end : std::to_chars(p, p + max_number_length, number, std::chars_format::fixed).ptr;
      } else {
        p += number_text(number, form_, p);
      }
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i > 0) *p++ = ',';
      put(points[i].x);
      *p++ = ',';
      put(points[i].y);
    }
    out_.resize(static_cast<std::size_t>(p - out_.data()));
  } else {
    for (const geom::Point& point : points) value(point.x).value(point.y);
  }
  return end_array();
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::value(std::int64_t number) {
  separate();
  append_integer(out_, number);
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::value(std::uint64_t number) {
  separate();
  append_integer(out_, number);
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::value(bool truth) {
  separate();
  out_ += truth ? "true" : "false";
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::value(std::string_view text) {
  separate();
  append_string(out_, text);
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::begin_text() {
  separate();
  out_ += '"';
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::text_piece(std::string_view piece) {
  append_escaped(out_, piece);
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::end_text() {
  out_ += '"';
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::value(const Value& tree) {
  separate();
  append_value(out_, tree, form_);
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::value(const RawText& raw) {
  separate();
  // Most of a large answer: room for it and what follows at once.
  const std::size_t size = raw.text.size();
  if (size > out_.capacity() - out_.size()) out_.reserve(2 * (out_.size() + size));
  out_.append(raw.text.data(), size);
  return *this;
}

template <class Out>
BasicWriter<Out>& BasicWriter<Out>::null() {
  separate();
  out_ += "null";
  return *this;
}

template class BasicWriter<std::string>;
template class BasicWriter<Buffer>;

}  // namespace json
