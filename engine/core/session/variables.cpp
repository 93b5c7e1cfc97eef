#include "core/session/variables.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/base/unicode.hpp"

namespace variables {

namespace {

constexpr std::int64_t max_serial_digits = 12;

void append_serial(std::string& out, const TextVariables& variables) {
  const std::int64_t serial = variables.serial;
  // The magnitude as unsigned, so the most negative serial has one too.
  const std::uint64_t magnitude =
      serial < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(serial) : static_cast<std::uint64_t>(serial);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const auto count = static_cast<std::int64_t>(end - digits);
  const std::int64_t width = std::clamp<std::int64_t>(variables.serial_digits, 0, max_serial_digits);
  if (serial < 0) out.push_back('-');
  if (width > count) out.append(static_cast<std::size_t>(width - count), '0');
  out.append(digits, end);
}

std::vector<std::string> lower_headers(const TextVariables& variables) {
  std::vector<std::string> lower;
  lower.reserve(variables.merge_headers.size());
  for (const auto& header : variables.merge_headers) lower.push_back(unicode::lower_case(header));
  return lower;
}

std::string_view cell(const std::vector<std::string>& row, std::size_t column) {
  return column < row.size() ? std::string_view{row[column]} : std::string_view{};
}

// What a field in braces is filled with: {date} and {serial} before a merge
// column of the same name.
struct Field {
  enum class Kind { date, serial, column } kind;
  std::size_t column = 0;
};

// The pieces of `text` in order: `literal` gets the runs between fields and
// each field nothing fills, as written; `filled` each field that is filled.
// Names match trimmed and lower-cased.
template <class Literal, class Filled>
void for_each_piece(const TextVariables& variables, std::string_view text, Literal&& literal, Filled&& filled) {
  const std::vector<std::string> headers = lower_headers(variables);
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    if (close == std::string_view::npos) {
      literal(text.substr(at));
      return;
    }
    literal(text.substr(at, open - at));
    const std::string_view written = text.substr(open, close + 1 - open);
    const std::string name = unicode::lower_case(unicode::trim_white_space(written.substr(1, written.size() - 2)));
    const auto header = std::find(headers.begin(), headers.end(), name);
    if (name == "date") {
      filled(Field{Field::Kind::date});
    } else if (name == "serial") {
      filled(Field{Field::Kind::serial});
    } else if (header != headers.end() && !variables.merge_rows.empty()) {
      filled(Field{Field::Kind::column, static_cast<std::size_t>(header - headers.begin())});
    } else {
      literal(written);
    }
    at = close + 1;
  }
}

// Defined with the CSV reader below.
template <class Visit>
bool for_each_csv_row(std::string_view text, Visit&& visit);

}  // namespace

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = unicode::trim_white_space(text.substr(open + 1, close - open - 1));
    if (!name.empty() && name.find('{') == std::string_view::npos) names.emplace_back(name);
    at = close + 1;
  }
  return names;
}

std::string resolve_with_date(const TextVariables& variables, std::string_view text, std::string_view date) {
  const auto& rows = variables.merge_rows;
  std::string out;
  out.reserve(text.size());
  for_each_piece(
      variables, text, [&](std::string_view literal) { out.append(literal); },
      [&](const Field& field) {
        switch (field.kind) {
          case Field::Kind::date: out.append(date); break;
          case Field::Kind::serial: append_serial(out, variables); break;
          case Field::Kind::column:
            out.append(cell(variables.row < rows.size() ? rows[variables.row] : rows.back(), field.column));
            break;
        }
      });
  return out;
}

std::size_t most_filled_characters(const TextVariables& variables, std::string_view text) {
  std::size_t fixed = 0;  // the characters every row fills alike
  std::vector<std::size_t> uses(variables.merge_headers.size(), 0);
  for_each_piece(
      variables, text, [&](std::string_view literal) { fixed += unicode::characters(literal); },
      [&](const Field& field) {
        std::string serial;
        switch (field.kind) {
          case Field::Kind::date: fixed += unicode::characters(date_text(std::chrono::system_clock::now())); break;
          case Field::Kind::serial:
            append_serial(serial, variables);
            fixed += serial.size();
            break;
          case Field::Kind::column: ++uses[field.column]; break;
        }
      });
  std::size_t most = fixed;
  for (const auto& row : variables.merge_rows) {
    std::size_t filled = fixed;
    for (std::size_t column = 0; column < uses.size(); ++column) {
      if (uses[column] > 0) filled += uses[column] * unicode::characters(cell(row, column));
    }
    most = std::max(most, filled);
  }
  return most;
}

std::string resolve(const TextVariables& variables, std::string_view text) {
  return resolve_with_date(variables, text, date_text(std::chrono::system_clock::now()));
}

std::string date_text(std::chrono::system_clock::time_point now) {
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::max(std::chrono::floor<std::chrono::days>(now), std::chrono::sys_days{});
  const std::chrono::year_month_day date{day};
  // The clock ends in 2262, so the text is short. Built in a buffer: small
  // appends to an empty string draw a false -Wrestrict from GCC 12 at -O2.
  char buffer[24];
  char* const end = buffer + sizeof buffer;
  char* at = std::to_chars(buffer, end, static_cast<unsigned>(date.day())).ptr;
  *at++ = ' ';
  at = std::copy_n(months[static_cast<unsigned>(date.month()) - 1].data(), 3, at);
  *at++ = ' ';
  at = std::to_chars(at, end, static_cast<int>(date.year())).ptr;
  return std::string(buffer, at);
}

MergeOutcome merge(TextVariables& variables, std::string_view csv, std::string name) {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  bool first = true;
  // Rows are taken as they are read, so no more than the cap are ever gathered.
  const bool read_all = for_each_csv_row(csv, [&](std::vector<std::string>& row) {
    if (first) {
      first = false;
      for (const auto& cell : row) headers.emplace_back(unicode::trim_white_space(cell));
      return true;
    }
    const bool has_text = std::any_of(row.begin(), row.end(), [](const std::string& cell) { return !cell.empty(); });
    if (has_text) rows.push_back(std::move(row));
    return rows.size() <= max_merge_rows;
  });
  if (!read_all) return MergeOutcome::too_many_rows;
  variables.merge_name = std::move(name);
  variables.merge_headers = std::move(headers);
  variables.merge_rows = std::move(rows);
  variables.row = 0;
  return MergeOutcome::merged;
}

void advance(TextVariables& variables) {
  // A serial held at its limit reads better on a label than one wrapped round
  // to the other sign.
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  const std::int64_t serial = variables.serial, step = variables.serial_step;
  if (step > 0 && serial > most - step) {
    variables.serial = most;
  } else if (step < 0 && serial < least - step) {
    variables.serial = least;
  } else {
    variables.serial = serial + step;
  }
  const std::uint64_t rows = variables.merge_rows.size();
  if (rows > 0) variables.row = variables.row < rows ? variables.row + 1 : rows;
}

bool all_rows_burned(const TextVariables& variables) {
  return !variables.merge_rows.empty() && variables.row >= variables.merge_rows.size();
}

namespace {

// CR LF and lone CR become LF, inside quoted cells too.
std::string with_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// The semicolon only when the first line holds more of them than commas.
char separator_of(std::string_view text) {
  const std::string_view first_line = text.substr(0, text.find('\n'));
  const auto semicolons = std::count(first_line.begin(), first_line.end(), ';');
  const auto commas = std::count(first_line.begin(), first_line.end(), ',');
  return semicolons > commas ? ';' : ',';
}

// The rows of `text` one by one, as parse_csv reads them, until `visit`
// answers false (then false). Byte by byte: the separator, quote and line feed
// are ASCII, which never occur inside the encoding of another UTF-8 character.
template <class Visit>
bool for_each_csv_row(std::string_view text, Visit&& visit) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  const std::string lines = with_line_feeds(text);
  const char separator = separator_of(lines);

  std::vector<std::string> row;
  std::string cell;
  bool in_quotes = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const char c = lines[i];
    if (in_quotes) {
      if (c != '"') {
        cell.push_back(c);
      } else if (i + 1 < lines.size() && lines[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else {
        in_quotes = false;
      }
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == separator) {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n') {
      row.push_back(std::move(cell));
      cell.clear();
      if (!visit(row)) return false;
      row.clear();
    } else {
      cell.push_back(c);
    }
  }
  if (!cell.empty() || !row.empty()) {
    row.push_back(std::move(cell));
    return visit(row);
  }
  return true;
}

}  // namespace

std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  for_each_csv_row(text, [&](std::vector<std::string>& row) {
    rows.push_back(std::move(row));
    return true;
  });
  return rows;
}

}  // namespace variables
