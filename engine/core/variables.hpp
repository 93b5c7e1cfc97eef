#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace variables {

// A design's serial-number and CSV-merge state, which fills the fields
// written in braces in its texts.
struct TextVariables {
  std::int64_t serial = 1;
  std::int64_t serialStep = 1;
  std::int64_t serialDigits = 3;
  std::optional<std::string> mergeName;
  std::vector<std::string> mergeHeaders;
  std::vector<std::vector<std::string>> mergeRows;
  // Index of the merge row the next burn uses.
  std::uint64_t row = 0;

  friend bool operator==(const TextVariables&, const TextVariables&) = default;
};

// The names written in braces in `text`, in order of appearance: each "{" up
// to the first "}" after it, trimmed, kept when not empty and free of "{".
// A "{" without a later "}" ends the scan.
std::vector<std::string> fields(std::string_view text);

}  // namespace variables
