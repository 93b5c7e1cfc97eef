#pragma once

#include <chrono>
#include <cstddef>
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
  std::int64_t serial_step = 1;
  // Minimum width of {serial}; formatting reads it as 0..12.
  std::int64_t serial_digits = 3;
  std::optional<std::string> merge_name;
  // Column names, trimmed.
  std::vector<std::string> merge_headers;
  // Data rows, cells as read; a row may be shorter or longer than the headers.
  std::vector<std::vector<std::string>> merge_rows;
  // Index of the merge row the next burn uses; the number of rows once every
  // row has been burned.
  std::uint64_t row = 0;

  friend bool operator==(const TextVariables&, const TextVariables&) = default;
};

// The names written in braces in `text`, in order of appearance: each "{" up
// to the first "}" after it, trimmed, kept when not empty and free of "{".
// A "{" without a later "}" ends the scan.
std::vector<std::string> fields(std::string_view text);

// `text` with its fields filled: {date} by `date`, {serial} by the serial
// text, a merge column by its cell in the current row (the last row when `row`
// is past the end). Names match trimmed and lower-cased; a field without a
// value stays as written. Filled values are not scanned again.
std::string resolve_with_date(const TextVariables& variables, std::string_view text, std::string_view date);

// resolve_with_date with today's date in UTC, read from the system clock.
std::string resolve(const TextVariables& variables, std::string_view text);

// The most characters `text` holds once resolved, for whichever merge row
// makes it longest: a later burn takes each row in turn.
std::size_t most_filled_characters(const TextVariables& variables, std::string_view text);

// The date as {date} shows it, "5 Mar 2026": the UTC day of `now`; a time
// before 1970 counts as 1 Jan 1970.
std::string date_text(std::chrono::system_clock::time_point now);

// What a merge takes: far above any batch of labels, and small enough that
// every view and save, which carry the whole merge, stay quick.
inline constexpr std::uint64_t max_merge_bytes = std::uint64_t{16} << 20;  // 16 MB
inline constexpr std::size_t max_merge_rows = 100'000;

enum class MergeOutcome { merged, too_many_rows };

// Loads a CSV file: its first row becomes the trimmed headers, the later rows
// with any non-empty cell the merge rows; the row goes back to the first.
// The serial settings are kept. More than max_merge_rows merge rows leave the
// record as it was and give too_many_rows.
MergeOutcome merge(TextVariables& variables, std::string_view csv, std::string name);

// After a job with variable text went to the laser: the serial moves on by its
// step (held at the limits of its range rather than wrapping round) and, when
// there are merge rows, the next row is taken, stopping at the number of rows.
void advance(TextVariables& variables);

// True when there are merge rows and every one of them has been burned.
bool all_rows_burned(const TextVariables& variables);

// The rows of cells of a CSV text (UTF-8), the header row first. Comma- or
// semicolon-separated, chosen by the first line; double-quoted cells; CR LF
// and lone CR end lines like LF; a byte order mark is dropped. Nothing is
// trimmed and nothing is refused: an unclosed quote runs to the end.
std::vector<std::vector<std::string>> parse_csv(std::string_view text);

}  // namespace variables
