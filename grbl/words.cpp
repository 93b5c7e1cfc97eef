/*
 * Reads numbers and G-code words out of text. Both number parsers share one strict reader that
 * must use up the whole text, while ParseNumbers and WordsOf cut their input into pieces and pass
 * each one to ParseNumber.
 */
#include "grbl/words.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace grbl {

namespace {

// The whole text as a number of that type; from_chars takes a "-" but not a "+".
template <typename Number>
std::optional<Number> readWhole(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and read as -5.
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  Number value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  const auto value = readWhole<double>(text);
  // from_chars also takes "inf" and "nan", which are no use as coordinates.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int> ParseWhole(std::string_view text) { return readWhole<int>(text); }

std::vector<double> ParseNumbers(std::string_view text) {
  std::vector<double> numbers;
  while (true) {
    const auto comma = text.find(',');
    if (auto value = ParseNumber(text.substr(0, comma))) numbers.push_back(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return numbers;
}

std::vector<Word> WordsOf(std::string_view line) {
  std::vector<Word> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const char letter = line[at++];
    const std::size_t start = at;
    // "X1-2" makes one word, X with the piece "1-2", which doesn't read as a number, so the word
    // stays without a value.
    while (at < line.size() && (std::isdigit(static_cast<unsigned char>(line[at])) ||
                                line[at] == '.' || line[at] == '-' || line[at] == '+')) {
      ++at;
    }
    words.push_back({letter, ParseNumber(line.substr(start, at - start))});
  }
  return words;
}

}  // namespace grbl
