#pragma once

#include <optional>
#include <string_view>
#include <vector>

// Numbers and letter-number words as GRBL's peers write them.
namespace grbl {

// A finite decimal number, the whole text ("+1", "-2.5", "1e3"), else none.
std::optional<double> ParseNumber(std::string_view text);
// A whole number with an optional sign, the whole text, else none.
std::optional<int> ParseWhole(std::string_view text);

// Splits at "," and keeps the pieces that read as finite decimal numbers.
std::vector<double> ParseNumbers(std::string_view text);

// One word of a cleaned G-code line: its letter and, when the characters
// after it read as one, its number.
struct Word {
  char letter;
  std::optional<double> value;
};

// Every byte of the line starts a word; the digits, points and signs after it
// are its number.
std::vector<Word> WordsOf(std::string_view line);

}  // namespace grbl
