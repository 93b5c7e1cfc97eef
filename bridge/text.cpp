/*
 * Turns numbers, strings, times and errno values into text, and trims or compares short texts.
 * Both number formats share one layout routine and differ only in the exponents at which they
 * switch notation. The two string escapers walk their input one decoded UTF-8 character at a time,
 * so a malformed byte is replaced by an escape instead of ending the walk. Date output goes
 * through one local-time conversion, which the log lines and the RFC 3339 form punctuate
 * differently. Nothing here keeps state between calls.
 */
#include "bridge/text.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "grbl/text.hpp"

namespace bridge {

namespace {

// Shortest digits of a finite, non-zero value: "d.ddd" mantissa digits
// without the point, and the decimal exponent of the first digit.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

// Lets std::to_chars pick the shortest digits that read back as the same double, then takes its
// scientific form apart: 1500 prints as "1.5e+03" and yields digits "15" and exponent 3. The value
// must be finite, since "inf" has no 'e' to split at.
ShortestDigits shortestDigits(double magnitude) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const auto e = text.find('e');
  ShortestDigits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  const auto exponentText = text.substr(e + 1);
  const char* first = exponentText.data();
  // std::from_chars accepts a minus sign but no plus, so the plus has to be stepped over.
  if (*first == '+') ++first;
  std::from_chars(first, exponentText.data() + exponentText.size(), out.exponent);
  return out;
}

// Lays out shortest digits the way Go's strconv does for 'f' and 'e'.
std::string layOut(double value, int exponentBelow, int exponentFrom, bool twoDigitExponent) {
  if (!std::isfinite(value)) return "0";
  // Catches negative zero too, which compares equal to 0 and so loses its sign.
  if (value == 0) return "0";
  std::string out = value < 0 ? "-" : "";
  const auto [digits, exponent] = shortestDigits(std::fabs(value));
  if (exponent < exponentBelow || exponent >= exponentFrom) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (twoDigitExponent && magnitude < 10) out += '0';
    out += grbl::FormatInt(magnitude);
    return out;
  }
  // The point stands before all digits: 0.05 has digits "5" and exponent -2, so one zero goes
  // between "0." and the 5.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // Count of digits before the point. 1500 (digits "15", exponent 3) needs 4 and is padded with
  // two zeros; 12.5 (digits "125", exponent 1) needs 2 and is split after "12".
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
  return out;
}

constexpr char hexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, std::string_view prefix, unsigned char byte) {
  out += prefix;
  out += hexDigits[byte >> 4];
  out += hexDigits[byte & 15];
}

// Appends `separator` and a number of at least two digits.
void appendTwoDigits(std::string& out, char separator, int value) {
  out += separator;
  if (value < 10) out += '0';
  out += grbl::FormatInt(value);
}

// "YYYY<d>MM<d>DD<t>HH:MM:SS" in local time.
std::string localDateTime(const std::tm& parts, char dateSeparator, char timeSeparator) {
  // std::tm counts years from 1900 and months from 0, hence the two corrections.
  std::string out = grbl::FormatInt(parts.tm_year + 1900);
  while (out.size() < 4) out.insert(out.begin(), '0');
  appendTwoDigits(out, dateSeparator, parts.tm_mon + 1);
  appendTwoDigits(out, dateSeparator, parts.tm_mday);
  appendTwoDigits(out, timeSeparator, parts.tm_hour);
  appendTwoDigits(out, ':', parts.tm_min);
  appendTwoDigits(out, ':', parts.tm_sec);
  return out;
}

std::tm localParts(TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm parts{};
  // The reentrant call fills a local std::tm, so threads that log at once don't share localtime's
  // static buffer.
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

// The bounds apply to the exponent of the first digit: 0.000001 has -6 and stays in plain
// notation, and 1e20 is still written out with 21 digits.
std::string FormatNumber(double value) { return layOut(value, -6, 21, false); }

// Digits are not cut to six as C's %g does: 1234567 becomes "1.234567e+06".
std::string FormatG(double value) { return layOut(value, -4, 6, true); }

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const grbl::Utf8Char c = grbl::DecodeUtf8(text, i);
    // Read before i moves on, because a malformed sequence is shown by its raw byte and not by a
    // decoded code.
    const auto byte = static_cast<unsigned char>(text[i]);
    i += c.length;
    if (!c.valid) {
      appendHexByte(out, "\\x", byte);
      continue;
    }
    // Each continue belongs to the for loop, so a character with a short escape skips the range
    // checks below.
    switch (c.code) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // The bidirectional controls could reorder what the log shows.
    const bool bidirectional = (c.code >= 0x202A && c.code <= 0x202E) || (c.code >= 0x2066 && c.code <= 0x2069);
    if (c.code < 0x20 || c.code == 0x7F) {
      appendHexByte(out, "\\x", static_cast<unsigned char>(c.code));
    } else if ((c.code >= 0x80 && c.code < 0xA0) || bidirectional) {
      out += "\\u";
      // Four hex digits are enough, as every code that gets here is below 0x10000: 0x202E gives 2,
      // 0, 2, e.
      for (const int shift : {12, 8, 4, 0}) out += hexDigits[(c.code >> shift) & 15];
    } else {
      out.append(text.substr(i - c.length, c.length));
    }
  }
  out += '"';
  return out;
}

// Returns a view into `text`, so it lives no longer than the caller's buffer. For "aéb" and a
// count of 2 the steps are 1 and 2 bytes, which gives the first 3 bytes.
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) at += grbl::DecodeUtf8(text, at).length;
  return text.substr(0, at);
}

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const grbl::Utf8Char c = grbl::DecodeUtf8(text, i);
    const std::string_view raw = text.substr(i, c.length);
    i += c.length;
    if (!c.valid) {
      out += "\\ufffd";
      continue;
    }
    switch (c.code) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      // JSON allows these three unescaped; the escapes keep markup from appearing when the JSON is
      // embedded in HTML.
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      // Valid inside JSON strings, but line terminators in older JavaScript, where they would
      // break a string literal.
      case 0x2028: out += "\\u2028"; continue;
      case 0x2029: out += "\\u2029"; continue;
      default: break;
    }
    if (c.code < 0x20) {
      appendHexByte(out, "\\u00", static_cast<unsigned char>(c.code));
    } else {
      out.append(raw);
    }
  }
  out += '"';
}

std::string FormatRFC3339(TimePoint time) {
  // Rounds down and not toward zero, so times before 1970 keep a non-negative fraction: -0.25 s
  // splits into second -1 and 750000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  const std::tm parts = localParts(seconds);
  std::string out = localDateTime(parts, '-', 'T');
  if (nanoseconds > 0) {
    std::string fraction = grbl::FormatInt(nanoseconds);
    // Leading zeros restore the place value before trailing ones are dropped: 5000000 ns becomes
    // "005000000" and then ".005". As the count is above zero, the trimming stops at a non-zero
    // digit.
    fraction.insert(0, 9 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  const long offset = parts.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // The sign goes into the separator, so hours and minutes are taken from the absolute offset:
  // -12600 s is 210 minutes and prints "-03:30".
  const long minutes = std::labs(offset) / 60;
  appendTwoDigits(out, offset < 0 ? '-' : '+', static_cast<int>(minutes / 60));
  appendTwoDigits(out, ':', static_cast<int>(minutes % 60));
  return out;
}

std::string FormatLogLine(TimePoint time, std::string_view message) {
  std::string out = localDateTime(localParts(time), '/', ' ');
  out += ' ';
  out.append(message);
  return out;
}

LogFunction StandardErrorLog() {
  return [](std::string_view message) {
    const std::string line = FormatLogLine(std::chrono::system_clock::now(), message) + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
      // Gives up on the rest of the line, as a failing log has nowhere to report to. A partial
      // write goes round the loop again from where it stopped.
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  };
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (grbl::ToLower(a.substr(i, 1)) != grbl::ToLower(b.substr(i, 1))) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  // Text of blanks alone ends here, so the search from the back below is sure to find something.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal and
  // does not throw.
  return text.substr(0, prefix.size()) == prefix;
}

std::string SystemReason(int error_number) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r returns the message and may leave the buffer untouched, so the returned
  // pointer is used and not the buffer.
  std::string reason = strerror_r(error_number, buffer.data(), buffer.size());
  // A second capital marks an abbreviation, which keeps its case; "No such file" becomes "no such
  // file".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

// An empty path drops out along with its space, giving "op: reason".
std::string SystemError(std::string_view operation, std::string_view path, int error_number) {
  std::string out(operation);
  if (!path.empty()) {
    out += ' ';
    out.append(path);
  }
  return out + ": " + SystemReason(error_number);
}

}  // namespace bridge
