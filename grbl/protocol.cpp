/*
 * Turns the bytes a GRBL controller sends into typed answers. Feed collects bytes into trimmed,
 * non-empty lines, and ParseResponse sorts one such line into a response type, handing status
 * reports to GrblStatus::Parse, which in turn uses the MachineState and Position parsers. Only the
 * splitter keeps state between calls, so its bytes must arrive in stream order; the parsers depend
 * on their argument alone. Numbers that can't be read become an absent value or 0 rather than an
 * error.
 */
#include "grbl/protocol.hpp"

#include <array>
#include <charconv>

#include "grbl/codes.hpp"
#include "grbl/status.hpp"
#include "grbl/text.hpp"
#include "grbl/words.hpp"

namespace grbl {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits at `separator`, dropping empty pieces.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // The pieces are views into `text`, so they are valid only as long as the caller's characters
  // are. Dropping empty pieces also shifts the later ones: "1,,3" gives two pieces, with "3" at
  // index 1.
  std::vector<std::string_view> out;
  while (true) {
    const auto at = text.find(separator);
    const std::string_view piece = text.substr(0, at);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::string number(double value) {
  // The shortest form that reads back as the same double takes at most 24 characters, so 32 always
  // suffice and the result needs no error check.
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

// ---- Lines ----

std::vector<std::string> GrblLineSplitter::Feed(std::string_view bytes) {
  // An unfinished line stays in buffer_ and a half-skipped telnet sequence in skip_, so a chunk
  // may end anywhere: "o" and then "k\n" still gives "ok".
  std::vector<std::string> lines;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (skip_ > 0) {
      --skip_;
    } else if (byte == 0xFF) {
      // Checked ahead of the line feed, so a 0x0A among the two skipped bytes doesn't end the
      // line.
      skip_ = 2;  // telnet IAC, a command and its option
    } else if (byte == 0x0A) {
      const std::string_view line = trim(buffer_);
      if (!line.empty()) lines.emplace_back(line);
      buffer_.clear();
    } else if (byte >= 0x20 && byte <= 0x7E) {
      // Past maxLine the extra characters are dropped, and the shortened line still comes out at
      // its line feed. Carriage returns, other control characters and bytes from 0x7F match no
      // branch and vanish.
      if (buffer_.size() < maxLine) buffer_ += c;
    }
  }
  return lines;
}

void GrblLineSplitter::Reset() {
  // Both go together: a leftover skip_ would swallow the first bytes of the next stream, and a
  // leftover buffer_ would be joined to its first line.
  buffer_.clear();
  skip_ = 0;
}

// ---- Values ----

MachineState MachineState::Parse(std::string_view text) {
  const std::vector<std::string_view> parts = pieces(text, ':');
  const std::string_view name = parts.empty() ? std::string_view() : parts[0];
  int code = 0;
  if (parts.size() >= 2) {
    std::string rest(parts[1]);
    // Puts later pieces back, so "Hold:1:2" offers "1:2" to ParseWhole and not just the 1.
    for (std::size_t i = 2; i < parts.size(); ++i) rest.append(":").append(parts[i]);
    code = ParseWhole(rest).value_or(0);
  }
  static constexpr std::pair<std::string_view, MachineStateKind> plain[] = {
      {"Idle", MachineStateKind::idle},   {"Run", MachineStateKind::run},     {"Jog", MachineStateKind::jog},
      {"Alarm", MachineStateKind::alarm}, {"Check", MachineStateKind::check}, {"Home", MachineStateKind::home},
      {"Sleep", MachineStateKind::sleep},
  };
  for (const auto& [known, kind] : plain) {
    // A sub-code after one of these names is discarded; only hold and door keep theirs.
    if (name == known) return {kind, 0, {}};
  }
  if (name == "Hold") return {MachineStateKind::hold, code, {}};
  if (name == "Door") return {MachineStateKind::door, code, {}};
  // Keeps the whole text, colon and all, so that Text can show a state this table doesn't know.
  return {MachineStateKind::unknown, 0, std::string(text)};
}

std::string MachineState::Text() const {
  // Indexed by the enum's value, so the order here must follow MachineStateKind's enumerators; a
  // new kind needs its name at the same place.
  static constexpr std::string_view names[] = {"idle", "run",   "jog",  "alarm", "check",
                                               "home", "sleep", "hold", "door",  "unknown"};
  const std::string name(names[static_cast<std::size_t>(kind)]);
  if (kind == MachineStateKind::hold || kind == MachineStateKind::door) return name + "(" + FormatInt(code) + ")";
  if (kind == MachineStateKind::unknown) return name + "(" + raw + ")";
  return name;
}

std::optional<Position> Position::Parse(std::string_view text) {
  std::vector<double> numbers;
  for (const std::string_view piece : pieces(text, ',')) {
    if (const auto value = ParseNumber(piece)) numbers.push_back(*value);
  }
  // X and Y are required, while a missing Z reads as 0: "10,20" gives (10, 20, 0). Values past the
  // third are ignored.
  if (numbers.size() < 2) return std::nullopt;
  return Position{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0.0};
}

std::string Position::Text() const { return "Position(" + number(x) + ", " + number(y) + ", " + number(z) + ")"; }

std::optional<GrblStatus> GrblStatus::Parse(std::string_view line) {
  if (line.size() < 2 || line.front() != '<' || line.back() != '>') return std::nullopt;
  const std::vector<std::string_view> parts = pieces(line.substr(1, line.size() - 2), '|');
  // Reached by "<>" or "<|>", which hold no state to report.
  if (parts.empty()) return std::nullopt;
  GrblStatus status;
  status.state = MachineState::Parse(parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto colon = parts[i].find(':');
    // Fields without a colon, and names not matched below, are passed over, so a report with extra
    // fields still parses.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = parts[i].substr(0, colon);
    const std::string_view value = parts[i].substr(colon + 1);
    const std::vector<std::string_view> numbers = pieces(value, ',');
    // An index past the last number gives none, so "FS:500" sets the feed and leaves the spindle
    // empty.
    const auto real = [&](std::size_t at) -> std::optional<double> {
      return at < numbers.size() ? ParseNumber(numbers[at]) : std::nullopt;
    };
    const auto whole = [&](std::size_t at) -> std::optional<int> {
      return at < numbers.size() ? ParseWhole(numbers[at]) : std::nullopt;
    };
    if (name == "MPos") {
      status.machinePosition = Position::Parse(value);
    } else if (name == "WPos") {
      status.workPosition = Position::Parse(value);
    } else if (name == "WCO") {
      status.workOffset = Position::Parse(value);
    } else if (name == "F") {
      status.feed = ParseNumber(value);
    } else if (name == "FS") {
      status.feed = real(0);
      status.spindle = real(1);
    } else if (name == "Bf") {
      status.freeBlocks = whole(0);
      status.freeBytes = whole(1);
    } else if (name == "Ov") {
      std::vector<int> percentages;
      for (const std::string_view piece : numbers) {
        if (const auto percentage = ParseWhole(piece)) percentages.push_back(*percentage);
      }
      // All three or nothing: with one percentage unreadable, the others could land in the wrong
      // places.
      if (percentages.size() == 3) status.overrides = Overrides{percentages[0], percentages[1], percentages[2]};
    } else if (name == "Pn") {
      status.pins = std::string(value);
    }
  }
  return status;
}

// ---- Responses ----

GrblResponse ParseResponse(std::string_view line) {
  if (line == "ok") return GrblOk{};
  // An unreadable code becomes 0, so the line still counts as an error response.
  if (line.starts_with("error:")) return GrblErrorResponse{ParseWhole(line.substr(6)).value_or(0)};
  if (line.starts_with("ALARM:")) return GrblAlarm{ParseWhole(line.substr(6)).value_or(0)};
  if (auto status = GrblStatus::Parse(line)) return GrblStatusReport{std::move(*status)};
  if (IsBanner(line)) return GrblWelcome{std::string(line)};
  // Must come before the general bracket case, which would take these lines too. The 6 is "[MSG:"
  // plus the closing bracket, so "[MSG:]" gives an empty message.
  if (line.starts_with("[MSG:") && line.ends_with(']')) return GrblMessage{std::string(line.substr(5, line.size() - 6))};
  if (line.starts_with('[') && line.ends_with(']')) return GrblFeedback{std::string(line.substr(1, line.size() - 2))};
  if (line.starts_with('$')) {
    const auto equals = line.find('=');
    if (equals != std::string_view::npos) {
      // "$130=400.000" gives setting 130 with the value "400.000", kept as text. When the part
      // before "=" is no whole number, the line falls through to GrblOther.
      if (const auto setting = ParseWhole(line.substr(1, equals - 1))) {
        return GrblSetting{*setting, std::string(line.substr(equals + 1))};
      }
    }
  }
  return GrblOther{std::string(line)};
}

// ---- Codes ----

namespace {

// The shared table's text as a sentence of its own: its first letter capitalised.
std::string sentence(std::span<const CodeText> table, int code, std::string_view otherwise) {
  std::string text(Find(table, code));
  if (text.empty()) return std::string(otherwise);
  // Raises ASCII letters only; a text such as "$ command needs the machine to be idle" stays as it
  // is.
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

std::string GrblCodes::ErrorText(int code) { return sentence(errorTexts, code, "Unknown error"); }

std::string GrblCodes::AlarmText(int code) { return sentence(alarmTexts, code, "Unknown alarm"); }

}  // namespace grbl
