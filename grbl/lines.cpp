#include "grbl/lines.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "grbl/text.hpp"
#include "grbl/words.hpp"

namespace grbl {

// ---- The engine's rule ----

namespace {

// Bytes the engine's rule changes or drops; a line without any needs no change.
constexpr auto uncleanBytes = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view(" \t(;")) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (std::size_t byte = 0x80; byte < table.size(); ++byte) table[byte] = true;
  return table;
}();

bool alreadyClean(std::string_view line) {
  return std::none_of(line.begin(), line.end(),
                      [](char c) { return uncleanBytes[static_cast<unsigned char>(c)]; });
}

enum class ByteKind : unsigned char { kept, dropped, comment, restComment };

constexpr auto byteKinds = [] {
  std::array<ByteKind, 256> table{};
  table[' '] = table['\t'] = ByteKind::dropped;
  table['('] = ByteKind::comment;
  table[';'] = ByteKind::restComment;
  return table;
}();

bool nothingLeft(std::string_view kept) { return kept.empty() || kept == "%"; }

}  // namespace

std::optional<std::string_view> CleanJobLine(std::string_view line, std::string& buffer, bool& ascii,
                                             UpperCase upperCase) {
  ascii = true;
  // Most lines, and every line Morv writes, need no change.
  if (alreadyClean(line)) {
    if (nothingLeft(line)) return std::nullopt;
    return line;
  }
  if (buffer.size() < line.size()) buffer.resize(line.size());
  char* const first = buffer.data();
  char* out = first;
  // Bytes will do: no byte of a multi-byte character is ASCII.
  const char* at = line.data();
  const char* const end = at + line.size();
  while (at < end) {
    const char c = *at++;
    switch (byteKinds[static_cast<unsigned char>(c)]) {
      case ByteKind::kept:
        ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
        *out++ = AsciiUpper(c);
        break;
      case ByteKind::dropped:
        break;
      case ByteKind::comment: {
        const void* close = std::memchr(at, ')', static_cast<std::size_t>(end - at));
        at = close ? static_cast<const char*>(close) + 1 : end;
        break;
      }
      case ByteKind::restComment:
        at = end;
        break;
    }
  }
  std::string_view kept(first, static_cast<std::size_t>(out - first));
  if (!ascii) {
    buffer = upperCase(kept);
    kept = buffer;
  }
  if (nothingLeft(kept)) return std::nullopt;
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

}  // namespace grbl
