#pragma once

#include <span>
#include <string>
#include <string_view>

// GRBL 1.1's error and alarm codes in words a user can act on: the one table
// the bridge and the application read. Each text starts in lower case so it
// can stand inside a sentence; a user that shows it alone capitalises it.
namespace grbl {

struct CodeText {
  int code;
  std::string_view text;
};

inline constexpr CodeText alarmTexts[] = {
    {1, "hard limit hit — position lost, home the machine"},
    {2, "move would go past the machine's travel"},
    {3, "reset while moving — position may be lost, home the machine"},
    {4, "probe was not in the expected state"},
    {5, "probe did not make contact"},
    {6, "homing failed: reset during homing"},
    {7, "homing failed: door opened during homing"},
    {8, "homing failed: could not pull off the limit switch"},
    {9, "homing failed: limit switch not found"},
    {10, "homing failed: second limit switch not found"},
};

inline constexpr CodeText errorTexts[] = {
    {1, "line has a value with no letter"},
    {2, "number missing or badly formatted"},
    {3, "unknown $ command"},
    {4, "negative value where a positive one is needed"},
    {5, "homing is not enabled ($22)"},
    {6, "step pulse must be longer than 3 µs"},
    {7, "settings memory failed and was reset to defaults"},
    {8, "$ command needs the machine to be idle"},
    {9, "G-code is locked out during alarm or jog"},
    {10, "soft limits need homing enabled"},
    {11, "line too long"},
    {12, "setting exceeds the maximum step rate"},
    {13, "safety door is open"},
    {14, "startup line too long"},
    {15, "jog target is outside the machine's travel"},
    {16, "invalid jog command"},
    {17, "laser mode needs PWM output"},
    {20, "unsupported G-code command"},
    {21, "two commands from the same modal group"},
    {22, "feed rate not set"},
    {23, "command needs a whole number"},
    {24, "two commands both need the axis words"},
    {25, "repeated word in a line"},
    {26, "command needs axis words but has none"},
    {27, "line number out of range"},
    {28, "missing P or L value"},
    {29, "unsupported work coordinate system"},
    {30, "G53 needs G0 or G1"},
    {31, "unused axis words with G80"},
    {32, "arc has no axis words in the plane"},
    {33, "motion target is invalid"},
    {34, "arc radius error"},
    {35, "arc offset error"},
    {36, "unused value words in the line"},
    {37, "tool length offset on the wrong axis"},
    {38, "tool number too high"},
};

// The table's text for `code`, or none.
std::string_view Find(std::span<const CodeText> table, int code);
// The table's text for `code`, else "code " and the number.
std::string Describe(std::span<const CodeText> table, int code);

}  // namespace grbl
