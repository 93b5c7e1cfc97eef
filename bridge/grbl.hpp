#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// GRBL 1.1's line protocol as the bridge reads and writes it.
namespace bridge {

// X, Y and Z in millimetres.
using Axes = std::array<double, 3>;

// One parsed status report.
struct Status {
  std::string state;  // as sent: "Idle", "Run", "Hold:0", "Alarm", …
  Axes mpos{};
  Axes wpos{};
  double feed = 0;
  double power = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

struct CodeText {
  int code;
  std::string_view text;
};

inline constexpr CodeText alarmTexts[] = {
    {1, "hard limit hit — home the machine"},
    {2, "move would go past the machine's travel"},
    {3, "reset while moving — position may be lost"},
    {8, "homing failed: could not pull off the switch"},
    {9, "homing failed: limit switch not found"},
};

inline constexpr CodeText errorTexts[] = {
    {1, "line has a value with no letter"},
    {2, "number missing or badly formatted"},
    {3, "unknown $ command"},
    {8, "$ command needs the machine idle"},
    {9, "G-code is locked out during alarm or jog"},
    {11, "line too long"},
    {15, "jog target is outside the machine's travel"},
    {20, "unsupported G-code command"},
    {22, "feed rate not set"},
    {33, "motion target is invalid"},
};

// The table's text for `code`, else "code " and the number.
std::string describe(std::span<const CodeText> table, int code);

// GRBL's line buffer holds 80 bytes with the line feed.
inline constexpr std::size_t maxLineLength = 79;

// A finite decimal number, the whole text ("+1", "-2.5", "1e3"), else none.
std::optional<double> ParseNumber(std::string_view text);
// A whole number with an optional sign, the whole text, else none.
std::optional<int> ParseWhole(std::string_view text);

// Splits at "," and keeps the pieces that read as finite decimal numbers.
std::vector<double> parseNums(std::string_view text);

struct ParsedStatus {
  Status status;
  Axes wco{};          // the work offset to remember from now on
  bool parsed = false;  // false: not a report; status and offset unchanged
};

// Reads "<State|MPos:…|WCO:…|FS:…>"; `wco` is the offset remembered so far.
ParsedStatus parseStatus(std::string_view line, const Axes& wco);

// A trimmed line that is GRBL's welcome banner ("Grbl 1.1h ['$' for help]").
bool IsBanner(std::string_view line);

// Drops comments, blanks and carriage returns and upper-cases the rest; "%"
// becomes empty. Bytes that are not UTF-8 become U+FFFD.
std::string cleanLine(std::string_view line);

struct PreparedJob {
  std::vector<std::string> lines;  // cleaned, none empty
  std::string error;               // "" or why the text can't be run
};

// Cleans every line of an uploaded G-code text. A line longer than GRBL's
// buffer, or one holding a character GRBL can't take inside a line (see
// CheckCommandLine), refuses the whole text.
PreparedJob prepareJob(std::string_view text);

// "" when a cleaned interactive command may be sent, else the refusal: a
// control character would end the line early or act on GRBL at once, GRBL
// takes every byte from 0x80 as a real-time command (0x9A raises the laser
// power), and a line past GRBL's buffer is cut short.
std::string CheckCommandLine(std::string_view cleaned);

// A cleaned line that makes GRBL write its EEPROM ($n=, $RST=, $N, $I=,
// G10 L2, G10 L20, G28.1, G30.1). GRBL drops serial bytes while it writes,
// so such a line must travel alone.
bool WritesEEPROM(std::string_view cleaned);

}  // namespace bridge
