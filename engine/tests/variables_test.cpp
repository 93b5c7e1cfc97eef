/*
 * Checks the record that fills fields such as {serial}, {date} and merge columns into text,
 * through its whole life. CSV text is parsed and merged into the record, fields are resolved from
 * the current row, and advancing steps the serial and moves to the next row until the rows run
 * out. The row index may equal the number of merge rows, which means that all of them are burned.
 * The last tests read the record from JSON in its object and array forms and compare the error
 * messages word for word.
 */
#include "core/session/variables.hpp"

#include "core/base/unicode.hpp"
#include "core/design/design_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace {

using variables::TextVariables;
using Rows = std::vector<std::vector<std::string>>;

constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64_min = std::numeric_limits<std::int64_t>::min();

// The table has rows 0 to 2, so a row of 3 stands for the end and larger values lie past it. Tests
// use both on purpose.
TextVariables people(std::uint64_t row) {
  TextVariables v;
  v.merge_headers = {"Name", "City"};
  v.merge_rows = {{"Ann", "Oslo"}, {"Bo", "Rome"}, {"Cy", "Lima"}};
  v.row = row;
  return v;
}

// The serial's step and the merge fields keep their defaults, so whole records can be compared
// with ones built here.
TextVariables with_serial(std::int64_t serial, std::int64_t digits) {
  TextVariables v;
  v.serial = serial;
  v.serial_digits = digits;
  return v;
}

TextVariables with_merge(std::vector<std::string> headers, Rows rows) {
  TextVariables v;
  v.merge_headers = std::move(headers);
  v.merge_rows = std::move(rows);
  return v;
}

// Shared by two tests. The second one works out its expected value itself and leaves the last
// field null.
struct ResolveCase {
  const char* name;
  TextVariables variables;
  const char* text;
  const char* expected;
};

TEST(ResolveTest, FillsFieldsFromTheRecord) {
  // Field names are trimmed and compared in lower case, which is not full case folding: "STRASSE"
  // becomes "strasse" and so does not match "straße". Digits are held between 0 and 12, and the
  // minus sign is not counted among them, so -5 with 3 digits is "-005". Serial and date win over
  // columns of the same name, and a default record has serial 1 with 3 digits, hence "001".
  const ResolveCase cases[] = {
      {"Empty", {}, "", ""},
      {"NoBraces", {}, "Hello", "Hello"},
      {"UnclosedOpenStays", {}, "a{b", "a{b"},
      {"CloseBeforeOpenStays", {}, "a}b{c", "a}b{c"},
      {"NamesTrimmedAndCaseless", with_serial(42, 4), "{SERIAL}-{ date }", "0042-5 Mar 2026"},
      {"UnknownKeptAsWritten", {}, "x{ Unknown }y", "x{ Unknown }y"},
      // The name runs to the first "}", so "{serial" matches nothing.
      {"DoubledBracesKept", {}, "{{serial}}", "{{serial}}"},
      {"SerialWiderThanDigits", with_serial(1234, 3), "{serial}", "1234"},
      {"NegativeSerialPadded", with_serial(-5, 3), "{serial}", "-005"},
      {"NoDigits", with_serial(7, 0), "{serial}", "7"},
      {"NegativeDigitsAsZero", with_serial(7, -3), "{serial}", "7"},
      {"DigitsCappedAtTwelve", with_serial(7, 99), "{serial}", "000000000007"},
      {"HugeDigitsCappedAtTwelve", with_serial(7, int64_max), "{serial}", "000000000007"},
      {"MostNegativeSerial", with_serial(int64_min, 3), "{serial}", "-9223372036854775808"},
      {"LargestSerial", with_serial(int64_max, 12), "{serial}", "9223372036854775807"},
      {"ColumnOfFirstRow", people(0), "{Name} of {city}", "Ann of Oslo"},
      {"ColumnOfCurrentRow", people(1), "{NAME}", "Bo"},
      {"RowPastEndUsesLast", people(5), "{name}, {city}", "Cy, Lima"},
      {"ShortRowGivesEmpty", with_merge({"Name", "City"}, {{"Ann"}}), "[{city}] {NAME}", "[] Ann"},
      {"HeadersWithoutRowsKeepField", with_merge({"Name"}, {}), "{Name}", "{Name}"},
      {"FirstOfRepeatedHeaders", with_merge({"A", "a"}, {{"1", "2"}}), "{a}", "1"},
      {"DateAndSerialBeforeColumns", with_merge({"Date", "Serial"}, {{"x", "y"}}), "{Date} {Serial}",
       "5 Mar 2026 001"},
      {"BlankFieldMatchesEmptyHeader", with_merge({"", "B"}, {{"x", "y"}}), "{ }", "x"},
      {"CellsNotScannedAgain", with_merge({"Note"}, {{"{serial}"}}), "{note}", "{serial}"},
      {"UnicodeLowerCase", with_merge({"ÄRGER", "Straße"}, {{"a", "b"}}), "{ärger} {STRASSE} {straße}",
       "a {STRASSE} b"},
      {"UnicodeBlanksTrimmed", people(0), "{\u00A0Name\u3000}", "Ann"},
  };
  for (const auto& c : cases) {
    // The date is passed in as text, so the expected strings don't depend on the day the test
    // runs.
    EXPECT_EQ(variables::resolve_with_date(c.variables, c.text, "5 Mar 2026"), c.expected) << c.name;
  }
}

// The count follows what resolve fills in, row by row: it is the longest
// of the rows' resolved texts.
TEST(MostFilledCharactersTest, IsTheLongestRowsResolvedText) {
  // The slow reference: it resolves the text for each row in turn and keeps the longest result.
  // The record is taken by value because its row is changed on the way.
  const auto longest_resolved = [](TextVariables v, std::string_view text) {
    std::size_t most = 0;
    // Without merge rows the text is still resolved once, so plain text and serial fields are
    // measured too.
    const std::size_t rows = std::max<std::size_t>(1, v.merge_rows.size());
    for (std::size_t row = 0; row < rows; ++row) {
      v.row = row;
      // Characters are counted, not bytes: "Straße" is 6 characters but 7 bytes in UTF-8.
      most = std::max(most, unicode::characters(variables::resolve(v, text)));
    }
    return most;
  };
  // The longest name and the longest city are in different rows, and the last row has no city at
  // all. For "{city}{city}{name}" the longest row gives 12 + 12 + 2 = 26, while adding up the
  // longest cells of each column would give 35.
  const Rows uneven = {{"Ann", "Oslo"}, {"Bartholomew", ""}, {"Cy", "Kristiansand"}, {"Do"}};
  const ResolveCase cases[] = {
      {"NoFields", {}, "Plain text", nullptr},
      {"SerialAndDate", with_serial(-5, 12), "{serial} {date}", nullptr},
      {"UnknownKeptAsWritten", people(0), "x{ Unknown }y", nullptr},
      {"ColumnTwice", people(0), "{name}/{NAME}", nullptr},
      {"TheLongestRowIsNotTheCurrentOne", with_merge({"Name", "City"}, uneven), "{name} of {city}", nullptr},
      {"TheLongestRowPerTextNotPerColumn", with_merge({"Name", "City"}, uneven), "{city}{city}{name}", nullptr},
      {"ShortRowGivesEmpty", with_merge({"Name", "City"}, {{"Ann"}}), "[{city}] {NAME}", nullptr},
      {"HeadersWithoutRowsKeepField", with_merge({"Name"}, {}), "{Name}", nullptr},
      {"CellsInCharactersNotBytes", with_merge({"Word"}, {{"Straße"}, {"日本語の"}}), "«{word}»", nullptr},
      {"CellsNotScannedAgain", with_merge({"Note"}, {{"{serial}"}}), "{note}", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(variables::most_filled_characters(c.variables, c.text), longest_resolved(c.variables, c.text)) << c.name;
  }
  // A number worked out by hand, 2 + 4 + 12, so that an error shared by the reference and the
  // tested function doesn't go unseen.
  EXPECT_EQ(variables::most_filled_characters(with_merge({"Name", "City"}, uneven), "{name} of {city}"), 18u)
      << "\"Cy of Kristiansand\", longer than \"Bartholomew of \"";
}

TEST(ResolveTest, UsesTodaysDate) {
  // Midnight may pass while the test runs, so the date is read before and after, and either one is
  // accepted.
  const auto before = variables::date_text(std::chrono::system_clock::now());
  const auto text = variables::resolve(TextVariables{}, "{date}");
  const auto after = variables::date_text(std::chrono::system_clock::now());
  EXPECT_TRUE(text == before || text == after) << text;
}

TEST(DateTextTest, DayMonthAndYearInUtc) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    system_clock::time_point at;
    const char* expected;
  };
  // The time of day is cut off, not rounded: one second before midnight is still 31 December.
  // Times before 1970 are held at the first day of the epoch.
  const Case cases[] = {
      {"Example", sys_days{2026y / March / 5} + 12h, "5 Mar 2026"},
      {"LastSecondOfDay", sys_days{2024y / December / 31} + 23h + 59min + 59s, "31 Dec 2024"},
      {"LeapDay", sys_days{2000y / February / 29}, "29 Feb 2000"},
      {"Epoch", sys_days{1970y / January / 1}, "1 Jan 1970"},
      {"BeforeEpochIsDayZero", sys_days{1969y / December / 31} + 23h, "1 Jan 1970"},
      {"LongBefore", sys_days{1900y / June / 1}, "1 Jan 1970"},
  };
  for (const auto& c : cases) EXPECT_EQ(variables::date_text(c.at), c.expected) << c.name;
}

TEST(MergeTest, HeadersTrimmedRowsKeptAsRead) {
  // The record starts with values in every field, to show which ones a merge replaces. Serial,
  // step and digits stay; name, headers and rows are new, and the row goes from 4 back to its
  // default.
  TextVariables v = with_serial(9, 5);
  v.serial_step = 3;
  v.merge_name = "old.csv";
  v.merge_headers = {"Old"};
  v.merge_rows = {{"old"}};
  v.row = 4;
  // The header line has a semicolon and no comma, so the semicolon separates cells. Only headers
  // are trimmed. The line ";" gives two empty cells and is dropped, while "  ;" has a cell of
  // blanks and stays. "Bo" remains a row of one cell, which resolves to an empty city.
  variables::merge(v, " Name ;\tCity\n Ann ;Oslo\n\n;\n  ;\nBo\n", "people.csv");

  TextVariables expected = with_serial(9, 5);
  expected.serial_step = 3;
  expected.merge_name = "people.csv";
  expected.merge_headers = {"Name", "City"};
  // The blank line and the row of empty cells go; a cell of blanks stays.
  expected.merge_rows = {{" Ann ", "Oslo"}, {"  ", ""}, {"Bo"}};
  EXPECT_EQ(v, expected);
}

TEST(MergeTest, EmptyTextLeavesOnlyTheName) {
  TextVariables v = people(2);
  // Empty text is not refused: the old headers and rows are cleared and the row is reset, but the
  // new name is stored.
  variables::merge(v, "", "empty.csv");
  TextVariables expected;
  expected.merge_name = "empty.csv";
  EXPECT_EQ(v, expected);
}

TEST(MergeTest, AtMostOneHundredThousandRows) {
  // The count leaves out the header line, so rows_of(100'000) has 100,001 lines.
  const auto rows_of = [](std::size_t count) {
    std::string csv = "Name\n";
    for (std::size_t k = 0; k < count; ++k) csv += "a\n";
    return csv;
  };
  struct Row {
    const char* name;
    std::string csv;
    variables::MergeOutcome outcome;
  };
  // The limit applies to the rows that are kept. Blank lines after the last allowed row do no
  // harm, but one more cell is too much even without a line feed at its end.
  const Row rows[] = {
      {"Most", rows_of(100'000), variables::MergeOutcome::merged},
      // Blank lines and rows of empty cells are no merge rows.
      {"MostAndEmptyRows", rows_of(100'000) + "\n\n,,\n", variables::MergeOutcome::merged},
      {"OneMore", rows_of(100'001), variables::MergeOutcome::too_many_rows},
      {"OneMoreWithoutLineEnd", rows_of(100'000) + "b", variables::MergeOutcome::too_many_rows},
  };
  for (const Row& row : rows) {
    TextVariables v = people(2);
    EXPECT_EQ(variables::merge(v, row.csv, "big.csv"), row.outcome) << row.name;
    if (row.outcome == variables::MergeOutcome::merged) {
      EXPECT_EQ(v.merge_rows.size(), 100'000u) << row.name;
    } else {
      // A refused merge must leave the old headers, rows and row index intact, so the limit has to
      // be settled before the record is changed.
      EXPECT_EQ(v, people(2)) << row.name << ": a refusal changed the record";
    }
  }
}

// The field rows is the number of merge rows and row is the index before the step.
struct AdvanceCase {
  const char* name;
  std::int64_t serial, step;
  std::size_t rows;
  std::uint64_t row;
  std::int64_t next_serial;
  std::uint64_t next_row;
};

TEST(AdvanceTest, SerialStepsAndRowMovesOn) {
  // The next row is the smaller of row + 1 and the number of rows, reached without overflow: with
  // 3 rows, 2 and 5 both lead to 3, and so does the largest 64-bit value. With no rows the index
  // is left alone. The serial is held at its limits only when the exact sum doesn't fit: the
  // largest value plus the most negative one is -1 and is kept as it is.
  const AdvanceCase cases[] = {
      {"OneStep", 1, 1, 0, 0, 2, 0},
      {"NegativeStep", 10, -4, 0, 0, 6, 0},
      {"ZeroStep", 5, 0, 0, 0, 5, 0},
      {"NoRowsLeaveRowAlone", 1, 1, 0, 7, 2, 7},
      {"NextRow", 1, 1, 3, 0, 2, 1},
      {"LastRowBurned", 1, 1, 3, 2, 2, 3},
      {"StaysAtEnd", 1, 1, 3, 3, 2, 3},
      {"PastEndPulledBack", 1, 1, 3, 5, 2, 3},
      {"LargestRowNoWrap", 1, 1, 3, std::numeric_limits<std::uint64_t>::max(), 2, 3},
      // Held at the limits, never wrapped to the other sign.
      {"HeldAtLargest", int64_max - 1, 5, 0, 0, int64_max, 0},
      {"LargestStaysLargest", int64_max, int64_max, 0, 0, int64_max, 0},
      {"ReachesLargestExactly", int64_max - 5, 5, 0, 0, int64_max, 0},
      {"HeldAtMostNegative", int64_min + 1, -5, 0, 0, int64_min, 0},
      {"MostNegativeStep", -1, int64_min, 0, 0, int64_min, 0},
      {"MostNegativeStepFromZeroFits", 0, int64_min, 0, 0, int64_min, 0},
      {"LargestDownByMostNegative", int64_max, int64_min, 0, 0, -1, 0},
  };
  for (const auto& c : cases) {
    TextVariables v;
    v.serial = c.serial;
    v.serial_step = c.step;
    // Only the number of rows matters here, so each is the same single cell.
    v.merge_rows.assign(c.rows, {"cell"});
    v.row = c.row;
    variables::advance(v);
    EXPECT_EQ(v.serial, c.next_serial) << c.name;
    EXPECT_EQ(v.row, c.next_row) << c.name;
  }
}

TEST(AdvanceTest, RowsRunOutOnlyWithMergeRows) {
  // Without merge rows there is nothing to run out of, whatever the row index says. With three
  // rows, index 2 is the last one still to burn and 3 is the end.
  EXPECT_FALSE(variables::all_rows_burned(TextVariables{}));
  TextVariables no_rows;
  no_rows.row = 3;
  EXPECT_FALSE(variables::all_rows_burned(no_rows));
  EXPECT_FALSE(variables::all_rows_burned(people(2)));
  EXPECT_TRUE(variables::all_rows_burned(people(3)));
  EXPECT_TRUE(variables::all_rows_burned(people(9)));
}

struct CsvCase {
  const char* name;
  std::string text;
  Rows rows;
};

TEST(ParseCsvTest, ReadsRowsOfCells) {
  // The separator is chosen by counting in the first line only, and a comma wins ties. In
  // "a;b,c\n1;2" the whole text has two semicolons to one comma, yet the comma is used because the
  // first line has one of each. A quote may open in the middle of a cell, a doubled quote inside
  // quotes stands for one, and line ends inside quotes become line feeds.
  const CsvCase cases[] = {
      {"Empty", "", {}},
      {"OnlyByteOrderMark", "\xEF\xBB\xBF", {}},
      {"ByteOrderMarkDropped", "\xEF\xBB\xBF" "A,B", {{"A", "B"}}},
      {"TwoRows", "A,B\n1,2", {{"A", "B"}, {"1", "2"}}},
      {"CarriageReturnLineFeed", "A,B\r\n1,2", {{"A", "B"}, {"1", "2"}}},
      {"FinalLineFeedNoExtraRow", "A,B\n1,2\n", {{"A", "B"}, {"1", "2"}}},
      {"LoneCarriageReturn", "A,B\r1,2", {{"A", "B"}, {"1", "2"}}},
      {"TieUsesComma", "a;b,c\n1;2", {{"a;b", "c"}, {"1;2"}}},
      {"MoreSemicolons", "a;b;c,d\n1;2,3", {{"a", "b", "c,d"}, {"1", "2,3"}}},
      {"NeitherUsesComma", "Name\nAnn,Bo", {{"Name"}, {"Ann", "Bo"}}},
      // Separators inside quotes count too.
      {"QuotedSeparatorsCounted", "\"a;b;c\",d\n1;2", {{"a;b;c,d"}, {"1", "2"}}},
      {"TabsAreCells", "a\tb\n1\t2", {{"a\tb"}, {"1\t2"}}},
      {"EmptyLineIsOneEmptyCell", "A\n\nB", {{"A"}, {""}, {"B"}}},
      {"QuotedKeepsEverything", "\"x,y;z\nw \"\"q\"\"\",2", {{"x,y;z\nw \"q\"", "2"}}},
      {"QuotedCarriageReturnBecomesLineFeed", "\"a\r\nb\rc\"", {{"a\nb\nc"}}},
      {"QuoteInsideCell", "ab\"c,d\"e,f", {{"abc,de", "f"}}},
      {"TrailingSeparatorGivesEmptyCell", "a,b,", {{"a", "b", ""}}},
      {"UnclosedQuoteRunsToEnd", "a,\"b\nc,d", {{"a", "b\nc,d"}}},
      {"NothingTrimmed", " a , b ", {{" a ", " b "}}},
      // An empty last cell with nothing before it on its line adds no row.
      {"EmptyQuotedLastLine", "a\n\"\"", {{"a"}}},
      {"Utf8Kept", "Név;Város\nÁrpád;Győr", {{"Név", "Város"}, {"Árpád", "Győr"}}},
  };
  // Empty lines are still rows at this stage; it is merge that drops them.
  for (const auto& c : cases) EXPECT_EQ(variables::parse_csv(c.text), c.rows) << c.name;
}

TEST(VariablesArgumentTest, ReadsObjectAndArrayForms) {
  // Every field differs from its default, so a field that is skipped or read from the wrong
  // position shows up in the comparison.
  TextVariables full;
  full.serial = -7;
  full.serial_step = 2;
  full.serial_digits = 4;
  full.merge_name = "a.csv";
  full.merge_headers = {"N"};
  full.merge_rows = {{"x"}, {}};
  full.row = 1;
  struct Case {
    const char* name;
    const char* json;
    TextVariables expected;
  };
  // Only the first three values are required; the others fall back to their defaults, and a null
  // name counts as none. Unknown keys such as "other" are ignored. The array form goes by
  // position, with the row index last.
  const Case cases[] = {
      {"Object",
       R"({"serial": -7, "serialStep": 2, "serialDigits": 4, "mergeName": "a.csv", "mergeHeaders": ["N"],
           "mergeRows": [["x"], []], "row": 1, "other": true})",
       full},
      {"ObjectDefaults", R"({"serial": 1, "serialStep": 1, "serialDigits": 3, "mergeName": null})", {}},
      {"FullArray", R"([-7, 2, 4, "a.csv", ["N"], [["x"], []], 1])", full},
      {"ShortArray", "[1, 1, 3]", {}},
  };
  for (const auto& c : cases) {
    const auto read = json::read_value<TextVariables>(json::Value::parse(c.json));
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

TEST(VariablesArgumentTest, RefusesMalformedRecords) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  };
  // The limits are tested just outside: 9223372036854775808 is one more than the largest serial.
  // An array must have at least the three required values, and an eighth is refused rather than
  // ignored.
  const Case cases[] = {
      {"Absent", "null", "invalid type: null, expected struct TextVariables"},
      {"Text", R"("serial")", "invalid type: string \"serial\", expected struct TextVariables"},
      {"MissingSerial", R"({"serialStep": 1, "serialDigits": 3})", "missing field `serial`"},
      {"FractionRefused", R"({"serial": 1.5, "serialStep": 1, "serialDigits": 3})",
       "invalid type: floating point `1.5`, expected i64"},
      {"NegativeRow", R"({"serial": 1, "serialStep": 1, "serialDigits": 3, "row": -1})",
       "invalid value: integer `-1`, expected u64"},
      {"TooBigForSerial", R"({"serial": 9223372036854775808, "serialStep": 1, "serialDigits": 3})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"EighthValue", "[1, 1, 3, null, [], [], 0, 0]", "invalid length 8, expected fewer elements in array"},
      {"TwoValues", "[1, 1]", "invalid length 2, expected struct TextVariables with 7 elements"},
  };
  for (const auto& c : cases) {
    const auto read = json::read_value<TextVariables>(json::Value::parse(c.json));
    // ASSERT ends the test here if the record was accepted, because the next line may read the
    // error only after a refusal.
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.message) << c.name;
  }
}

}  // namespace
