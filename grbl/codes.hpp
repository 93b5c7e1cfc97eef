#pragma once

#include <span>
#include <string>
#include <string_view>

// GRBL's error and alarm codes in words a user can act on.
namespace grbl {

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
std::string Describe(std::span<const CodeText> table, int code);

}  // namespace grbl
