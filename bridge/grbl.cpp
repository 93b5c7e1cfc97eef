/*
 * Turns the text exchanged with GRBL into values and decides which lines may be sent. A status
 * report is split into fields whose numbers go through ParseNumber; a job text is cut into lines
 * that are cleaned, measured and searched for characters that can't travel inside a line. The
 * checks for commands and EEPROM writes expect a line that is already cleaned, with upper-case
 * letters and no blanks. No state is kept here: the work offset comes in as an argument and goes
 * back in the result, so the caller has to carry it from one report to the next.
 */
#include "bridge/grbl.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "bridge/text.hpp"

namespace bridge {

namespace {

// The whole text as a number of that type; from_chars takes a "-" but not a "+".
template <typename Number>
std::optional<Number> readWhole(std::string_view text) {
  // Only one sign may stand in front: without the second check "+-5" would lose its plus and read
  // as -5.
  if (StartsWith(text, "+")) {
    text.remove_prefix(1);
    if (StartsWith(text, "-") || StartsWith(text, "+")) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  Number value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses a number out of range as well as one with text left over: "1e3" is 1000 as a double,
  // but as an int the reading stops at the "e" and gives none.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  const auto value = readWhole<double>(text);
  // from_chars also reads "inf" and "nan", which are no use as positions or feeds.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int> ParseWhole(std::string_view text) { return readWhole<int>(text); }

namespace {

// Missing axes stay 0 and numbers past the third are ignored.
Axes firstThree(const std::vector<double>& numbers) {
  Axes axes{};
  for (std::size_t i = 0; i < axes.size() && i < numbers.size(); ++i) axes[i] = numbers[i];
  return axes;
}

struct Word {
  char letter;
  std::optional<double> value;
};

// Letter-number words of a cleaned G-code line.
std::vector<Word> wordsOf(std::string_view line) {
  std::vector<Word> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const char letter = line[at++];
    const std::size_t start = at;
    while (at < line.size() && (std::isdigit(static_cast<unsigned char>(line[at])) ||
                                line[at] == '.' || line[at] == '-' || line[at] == '+')) {
      ++at;
    }
    words.push_back({letter, ParseNumber(line.substr(start, at - start))});
  }
  return words;
}

}  // namespace

std::string describe(std::span<const CodeText> table, int code) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return std::string(entry.text);
  }
  return "code " + FormatInt(code);
}

std::vector<double> parseNums(std::string_view text) {
  std::vector<double> numbers;
  while (true) {
    const auto comma = text.find(',');
    if (auto value = ParseNumber(text.substr(0, comma))) numbers.push_back(*value);
    // Tested after the piece is read, so that the last piece, or a text without a comma, counts
    // too.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return numbers;
}

ParsedStatus parseStatus(std::string_view line, const Axes& wco) {
  ParsedStatus out;
  out.wco = wco;
  // On anything but a report the caller gets its own offset back, so it can store `wco` without
  // looking at `parsed` first.
  if (line.size() < 2 || line.front() != '<' || line.back() != '>') return out;
  std::string_view body = line.substr(1, line.size() - 2);
  out.parsed = true;

  bool haveMachine = false;
  bool haveWork = false;
  bool first = true;
  while (true) {
    const auto bar = body.find('|');
    const std::string_view field = body.substr(0, bar);
    // The first field is the state and is taken whole, so "Hold:0" keeps its colon and number.
    if (first) {
      out.status.state = std::string(field);
      first = false;
    } else if (const auto colon = field.find(':'); colon != std::string_view::npos) {
      const std::string_view name = field.substr(0, colon);
      const std::vector<double> numbers = parseNums(field.substr(colon + 1));
      if (!numbers.empty()) {
        if (name == "MPos") {
          out.status.mpos = firstThree(numbers);
          haveMachine = true;
        } else if (name == "WPos") {
          out.status.wpos = firstThree(numbers);
          haveWork = true;
        } else if (name == "WCO") {
          out.wco = firstThree(numbers);
        } else if (name == "F") {
          out.status.feed = numbers[0];
        } else if (name == "FS") {
          out.status.feed = numbers[0];
          // Power stays 0 when the field holds only a feed.
          if (numbers.size() > 1) out.status.power = numbers[1];
        }
      }
    }
    if (bar == std::string_view::npos) break;
    body.remove_prefix(bar + 1);
  }

  // Done after all fields are read, because WCO may follow the position it applies to. A report
  // without WCO uses the remembered offset: MPos 10 with an offset of 4 gives WPos 6. If both
  // positions were sent, the machine position decides.
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (haveMachine) {
      out.status.wpos[axis] = out.status.mpos[axis] - out.wco[axis];
    } else if (haveWork) {
      out.status.mpos[axis] = out.status.wpos[axis] + out.wco[axis];
    }
  }
  return out;
}

bool IsBanner(std::string_view line) { return StartsWith(ToLower(line), "grbl "); }

// "g1 x10 (cut) y5 ; edge" becomes "G1X10Y5". Inside parentheses a ";" has no effect, the first
// ")" ends the comment whatever was opened within it, and a comment left open swallows the rest of
// the line.
std::string cleanLine(std::string_view line) {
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
      // The replacement character keeps a broken byte visible to the later checks, which refuse
      // it; dropping it would let a damaged line through as a different one.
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

// GRBL acts on these bytes the moment they arrive, wherever they stand in the
// stream (reset, status, feed hold, cycle start; from 0x80 the overrides), so
// inside a job line they would reach the laser on their own.
bool realtime(char32_t code) {
  return code == 0x18 || code == '?' || code == '!' || code == '~' || code >= 0x80;
}

// C0, DEL and C1.
bool isControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Why a cleaned job line can't go to GRBL: its first character that may not
// travel inside a line, a control character or a real-time command. "" when
// there is none.
std::string lineRefusal(std::string_view cleaned) {
  for (std::size_t at = 0; at < cleaned.size(); ++at) {
    const auto byte = static_cast<unsigned char>(cleaned[at]);
    // Plain printable ASCII passes, except "?", "!" and "~".
    if (byte >= 0x20 && byte < 0x7F && !realtime(byte)) continue;
    // The first byte from 0x80 starts a character: cleaning leaves only UTF-8.
    const Utf8Char c = DecodeUtf8(cleaned, at);
    const char32_t code = c.valid ? c.code : byte;
    // Asked before the real-time wording, so 0x18, which is both, is reported as "U+0018". Control
    // codes end at 0x9F, two hex digits at most, so the padding to four can't go negative.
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

PreparedJob prepareJob(std::string_view text) {
  // Editors on Windows start a file with a byte-order mark; GRBL drops those
  // bytes, so they are not part of line 1.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  PreparedJob job;
  std::size_t number = 0;
  while (true) {
    ++number;
    const auto feed = text.find('\n');
    std::string cleaned = cleanLine(text.substr(0, feed));
    // Measured after cleaning, so long comments and blanks don't count.
    if (cleaned.size() > maxLineLength) {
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

// Control characters are looked for over the whole line first, so they are the reason given even
// when a character outside ASCII stands earlier. Unlike in a job line, "?", "!" and "~" pass here.
std::string CheckCommandLine(std::string_view cleaned) {
  for (char c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "a command can't hold control characters";
  }
  for (char c : cleaned) {
    if (static_cast<unsigned char>(c) >= 0x80) return "a command can't hold characters outside ASCII";
  }
  if (cleaned.size() > maxLineLength) return "that command is longer than GRBL accepts (79 characters)";
  return "";
}

bool WritesEEPROM(std::string_view cleaned) {
  if (StartsWith(cleaned, "$")) {
    const std::string_view rest = cleaned.substr(1);
    if (StartsWith(rest, "RST=") || StartsWith(rest, "N") || StartsWith(rest, "I=")) return true;
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    // "$100=80" has digits followed by "=" and is a write; "$$" has no digits and "$10" no "=", so
    // neither is.
    return digits > 0 && digits < rest.size() && rest[digits] == '=';
  }
  bool g10 = false;
  bool lSetsOffset = false;
  for (const Word& word : wordsOf(cleaned)) {
    if (!word.value) continue;
    const double value = *word.value;
    // Comparing exactly works because "28.1" in the line and 28.1 in the code are both read as the
    // nearest double.
    if (word.letter == 'G' && (value == 28.1 || value == 30.1)) return true;
    if (word.letter == 'G' && value == 10) g10 = true;
    if (word.letter == 'L' && (value == 2 || value == 20)) lSetsOffset = true;
  }
  // G10 and its L word may stand in either order, with other words between them, so the answer has
  // to wait for the end of the line.
  return g10 && lSetsOffset;
}

}  // namespace bridge
