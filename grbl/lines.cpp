#include "grbl/lines.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cmath>

#include "grbl/text.hpp"
#include "grbl/words.hpp"

namespace grbl {

// ---- The engine's rule ----

namespace {

// What the engine's rule does with a byte, packed in one word for its loop:
// the byte it keeps (ASCII letters raised), and flags.
constexpr std::uint32_t keepsByte = 1u << 8;
constexpr std::uint32_t changesLine = 1u << 9;  // raised, dropped or starting a comment
constexpr std::uint32_t notAscii = 1u << 10;
constexpr std::uint32_t startsComment = 1u << 11;
constexpr std::uint32_t endsLine = 1u << 12;  // ";": the rest is a comment

constexpr auto byteRules = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    const auto c = static_cast<unsigned char>(byte);
    const bool lower = c >= 'a' && c <= 'z';
    table[byte] = static_cast<std::uint32_t>(lower ? c - 'a' + 'A' : c) | keepsByte |
                  (lower ? changesLine : 0) | (byte >= 0x80 ? notAscii | changesLine : 0);
  }
  table[' '] = table['\t'] = changesLine;  // dropped
  table['('] = startsComment | changesLine;
  table[';'] = startsComment | endsLine | changesLine;
  return table;
}();

bool nothingLeft(std::string_view kept) { return kept.empty() || kept == "%"; }

bool alreadyClean(std::string_view line) {
  return std::none_of(line.begin(), line.end(),
                      [](char c) { return (byteRules[static_cast<unsigned char>(c)] & changesLine) != 0; });
}

}  // namespace

std::optional<std::string_view> CleanJobLine(std::string_view line, std::string& buffer, bool& ascii,
                                             UpperCase upperCase) {
  const std::string_view kept = CleanJobLineText(line, buffer, ascii, upperCase);
  if (kept.data() == nullptr) return std::nullopt;
  return kept;
}

std::string_view CleanJobLineText(std::string_view line, std::string& buffer, bool& ascii, UpperCase upperCase) {
  ascii = true;
  // Most lines, and every line Morv writes, need no change.
  if (alreadyClean(line)) {
    if (nothingLeft(line)) return {};
    return line;
  }
  if (buffer.size() < line.size()) buffer.resize(line.size());
  char* const first = buffer.data();
  char* out = first;
  std::uint32_t seen = 0;
  // Bytes will do: no byte of a multi-byte character is ASCII. Every job line
  // passes here, so kept and dropped bytes take no branch: a dropped one is
  // written too, and overwritten by the next.
  const char* at = line.data();
  const char* const end = at + line.size();
  while (at < end) {
    const std::uint32_t rule = byteRules[static_cast<unsigned char>(*at++)];
    if (rule & startsComment) [[unlikely]] {
      seen |= rule;
      if (rule & endsLine) break;
      const void* close = std::memchr(at, ')', static_cast<std::size_t>(end - at));
      at = close ? static_cast<const char*>(close) + 1 : end;
      continue;
    }
    *out = static_cast<char>(rule);
    out += (rule & keepsByte) ? 1 : 0;
    seen |= rule;
  }
  ascii = (seen & notAscii) == 0;
  std::string_view kept(first, static_cast<std::size_t>(out - first));
  if (!ascii) {
    buffer = upperCase(kept);
    kept = buffer;
  }
  if (nothingLeft(kept)) return {};
  return kept;
}

// ---- The bridge's rule ----

std::string CleanLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool inComment = false;
  for (std::size_t at = 0; at < line.size();) {
    const Utf8Char c = DecodeUtf8(line, at);
    const std::string_view raw = line.substr(at, c.length);
    at += c.length;
    if (inComment) {
      if (c.valid && c.code == ')') inComment = false;
      continue;
    }
    if (!c.valid) {
      AppendUtf8(out, 0xFFFD);
      continue;
    }
    if (c.code == '(') {
      inComment = true;
    } else if (c.code == ';') {
      break;
    } else if (c.code == ' ' || c.code == '\t' || c.code == '\r') {
      continue;
    } else if (c.code >= 'a' && c.code <= 'z') {
      out += static_cast<char>(c.code - 'a' + 'A');
    } else {
      out.append(raw);
    }
  }
  if (out == "%") out.clear();
  return out;
}

namespace {

// C0, DEL and C1.
bool isControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Why a cleaned job line can't go to GRBL: its first character that may not
// travel inside a line, a control character or a real-time command. "" when
// there is none.
std::string lineRefusal(std::string_view cleaned) {
  for (std::size_t at = 0; at < cleaned.size(); ++at) {
    const auto byte = static_cast<unsigned char>(cleaned[at]);
    if (byte >= 0x20 && byte < 0x7F && !IsRealtime(byte)) continue;
    // The first byte from 0x80 starts a character: cleaning leaves only UTF-8.
    const Utf8Char c = DecodeUtf8(cleaned, at);
    const char32_t code = c.valid ? c.code : byte;
    if (isControl(code)) {
      char digits[8] = {};
      const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(code), 16).ptr;
      std::string hex(digits, end);
      for (char& digit : hex) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
      return "the control character U+" + std::string(4 - hex.size(), '0') + hex;
    }
    std::string quoted = "\"";
    AppendUtf8(quoted, code);
    return quoted + "\", which GRBL takes as a real-time command";
  }
  return "";
}

}  // namespace

PreparedJob PrepareJob(std::string_view text) {
  // Editors on Windows start a file with a byte-order mark; GRBL drops those
  // bytes, so they are not part of line 1.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  PreparedJob job;
  std::size_t number = 0;
  while (true) {
    ++number;
    const auto feed = text.find('\n');
    std::string cleaned = CleanLine(text.substr(0, feed));
    if (cleaned.size() > uploadLineBytes) {
      return {{}, "line " + FormatInt(static_cast<std::int64_t>(number)) +
                      " is longer than GRBL accepts (79 characters)"};
    }
    if (std::string refusal = lineRefusal(cleaned); !refusal.empty()) {
      return {{}, "line " + FormatInt(static_cast<std::int64_t>(number)) + " holds " + refusal};
    }
    if (!cleaned.empty()) job.lines.push_back(std::move(cleaned));
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  if (job.lines.empty()) job.error = "there's no G-code in it";
  return job;
}

std::string CheckCommandLine(std::string_view cleaned) {
  for (char c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "a command can't hold control characters";
  }
  for (char c : cleaned) {
    if (static_cast<unsigned char>(c) >= 0x80) return "a command can't hold characters outside ASCII";
  }
  if (cleaned.size() > uploadLineBytes) return "that command is longer than GRBL accepts (79 characters)";
  return "";
}

bool WritesEEPROM(std::string_view cleaned) {
  if (cleaned.starts_with('$')) {
    const std::string_view rest = cleaned.substr(1);
    if (rest.starts_with("RST=") || rest.starts_with('N') || rest.starts_with("I=")) return true;
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    return digits > 0 && digits < rest.size() && rest[digits] == '=';
  }
  bool g10 = false;
  bool lSetsOffset = false;
  for (const Word& word : WordsOf(cleaned)) {
    if (!word.value) continue;
    const double value = *word.value;
    if (word.letter == 'G' && (value == 28.1 || value == 30.1)) return true;
    if (word.letter == 'G' && value == 10) g10 = true;
    if (word.letter == 'L' && (value == 2 || value == 20)) lSetsOffset = true;
  }
  return g10 && lSetsOffset;
}

std::optional<int> Acknowledgement(std::string_view line) {
  if (line == "ok") return 0;
  if (line.starts_with("error:")) return ParseWhole(line.substr(6)).value_or(0);
  return std::nullopt;
}

// ---- Numbers and lines typed by hand ----

namespace {

// Whether a number that from_chars found out of range is too large rather
// than too small: its decimal order, from where its first significant digit
// stands and its exponent, is above 0.
bool tooLarge(std::string_view number) {
  const std::size_t e = std::min(number.find_first_of("Ee"), number.size());
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const auto order = first < point ? static_cast<long long>(point - first)
                                   : -static_cast<long long>(first - point - 1);
  long long exponent = 0;
  if (e < number.size()) {
    std::string_view digits = number.substr(e + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    if (read.ec == std::errc::result_out_of_range) {
      exponent = digits.starts_with('-') ? std::numeric_limits<long long>::min()
                                         : std::numeric_limits<long long>::max();
    }
  }
  return exponent > -order;
}

}  // namespace

// Every letter is followed by a finite number or by none, read as a general
// number reader would read it (exponents, "INF", "NAN"): a controller or
// another program reading the file may, though the engine's own word reader
// takes only digits, signs and points.
bool NumbersFinite(std::string_view line) {
  const char* const last = line.data() + line.size();
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] < 'A' || line[at] > 'Z') continue;
    const char* first = line.data() + at + 1;
    // from_chars takes no "+"; the sign doesn't change finiteness.
    if (first < last && (*first == '+' || *first == '-')) ++first;
    double value = 0;
    const auto read = std::from_chars(first, last, value);
    if (read.ptr == first) continue;
    const bool finite = read.ec == std::errc::result_out_of_range
                            ? !tooLarge(std::string_view(first, static_cast<std::size_t>(read.ptr - first)))
                            : std::isfinite(value);
    if (!finite) return false;
  }
  return true;
}

std::string RealtimeInsideLine(std::string_view cleaned) {
  if (cleaned.size() < 2) return "";
  for (char c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && IsRealtime(byte)) return lineRefusal(std::string_view(&c, 1));
  }
  return "";
}

LineFault CheckTypedLine(std::string_view cleaned) {
  std::size_t characters = 0;
  for (char c : cleaned)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  if (characters > jobLineCharacters) return LineFault::tooLong;
  for (char c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return LineFault::character;
  }
  if (!NumbersFinite(cleaned)) return LineFault::number;
  return LineFault::none;
}

}  // namespace grbl
