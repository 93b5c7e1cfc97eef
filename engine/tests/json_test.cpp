/*
 * Pins down the exact text that the JSON writers produce and the exact values and messages that
 * the readers give back. Writing is checked in two forms, file and answer, which differ in how
 * they spell whole and non-finite numbers. Reading is checked through two routes, straight from
 * text and from a parsed Value, which should agree except that only the text route knows a
 * position. The small Sample record passes through both directions. Later tests hold the streaming
 * writers against the tree writer and against each other, and the last one covers the storage that
 * a Buffer hands out.
 */
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sample {

// A small record that exercises every kind of key the readers know.
struct Sample {
  double x = 0;
  // The default is deliberately not zero, so a test can tell a key that kept its default from one
  // that was merely zeroed.
  std::int64_t count = 7;
  std::uint64_t row = 0;
  std::string name;
  // Each point is written as an array of two numbers, so this key gives the readers a list of
  // fixed-length arrays to check.
  std::vector<geom::Point> points;
  std::optional<geom::Point> at;
  bool on = false;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The order of this table is also the order of values in the array form, so [0.25, 5] sets x and
// count. The name in braces appears in messages as "struct Sample", and the number of keys appears
// as "with 7 elements"; adding, removing or moving a key therefore changes expected texts further
// down. Only x is required, and leaving it out is an error.
constexpr auto sample_record = json::record<Sample>(
    {"Sample"}, json::required<&Sample::x>("x"), json::defaulted<&Sample::count>("count"),
    json::defaulted<&Sample::row>("row"), json::defaulted<&Sample::name>("name"),
    json::defaulted<&Sample::points>("points"), json::defaulted<&Sample::at>("at"),
    json::defaulted<&Sample::on>("on"));

// The Sample{} passed here supplies the value of each key the input leaves out, which is where a
// count of 7 comes from. The function sits in the record's namespace so that argument-dependent
// lookup can find it from json's templates.
void read(json::Input& input, Sample& target) { target = json::read_record(input, sample_record, Sample{}); }
json::Value write(const Sample& sample) { return json::write_record(sample_record, sample); }

// Lists of lists, to nest values as deep as a test needs.
struct Nest {
  std::vector<Nest> inner;
};
// The call goes to the reader for vectors, which comes back to this overload for each element.
// Each array level thus costs one round of recursion, which is what the nesting limit has to
// bound.
void read(json::Input& input, Nest& target) { read(input, target.inner); }

}  // namespace sample

namespace {

using json::Form;
using json::Value;

// These two wrappers keep the tables short and fix which form is meant, since the same value can
// be written differently in each.
std::string file_text(const Value& value) { return json::to_text(value, Form::file); }
std::string answer_text(const Value& value) { return json::to_text(value, Form::answer); }

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(JsonWriterTest, NumbersInBothForms) {
  struct Row {
    const char* name;
    double value;
    const char* file;
    const char* answer;
  };
  // A whole number loses its ".0" in a file but keeps it in an answer, and negative zero keeps its
  // sign only in an answer. From 1e-5 to below 1e16 both forms write plain decimals, outside that
  // an exponent. So 9.5e15 is still plain but gets ".0" even in a file, because it lies above the
  // limit of the whole-number step.
  const Row rows[] = {
      {"Half", 0.5, "0.5", "0.5"},
      {"Whole", 400, "400", "400.0"},
      {"Zero", 0, "0", "0.0"},
      {"NegativeZero", -0.0, "0", "-0.0"},
      {"NegativeFraction", -12.25, "-12.25", "-12.25"},
      {"PlainDownToMinusFive", 1e-5, "0.00001", "0.00001"},
      {"ExponentBelow", 1e-6, "1e-6", "1e-6"},
      {"ExponentWithDigits", 2.5e-6, "2.5e-6", "2.5e-6"},
      {"ExponentSevenDigits", 1e-7, "1e-7", "1e-7"},
      // The whole-number step stops below 9e15; the plain form goes to 1e16.
      {"WholeBelowLimit", 8.5e15, "8500000000000000", "8500000000000000.0"},
      {"WholeAboveLimit", 9.5e15, "9500000000000000.0", "9500000000000000.0"},
      {"ExponentAbove", 1e16, "1e+16", "1e+16"},
      {"ExponentAboveWithDigits", 1.5e16, "1.5e+16", "1.5e+16"},
      {"Large", 1.2345e20, "1.2345e+20", "1.2345e+20"},
      {"ShortestRoundTrip", 0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      // Non-finite numbers: finite in a file so it stays readable, null in an answer.
      {"NaN", std::nan(""), "0", "null"},
      {"Infinity", inf, "1.7976931348623157e+308", "null"},
      {"MinusInfinity", -inf, "-1.7976931348623157e+308", "null"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(file_text(Value(row.value)), row.file) << row.name;
    EXPECT_EQ(answer_text(Value(row.value)), row.answer) << row.name;
  }
  // Integers must not pass through a double on the way: the second value is the largest 64-bit
  // unsigned number and would be rounded to a neighbour.
  EXPECT_EQ(file_text(Value(std::int64_t{-42})), "-42");
  EXPECT_EQ(answer_text(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
}

// Plain decimals have a writer of their own; its text must be to_chars'
// shortest text exactly, in both forms, for every value that is not whole
// and lies from 1e-5 to below 1e16.
std::string expected_plain(double value) {
  char text[64];
  // Without a precision argument, to_chars gives the shortest digits that read back as the same
  // double; the fixed format keeps it from switching to an exponent for small or large values.
  return {text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr};
}

// Answers how many of the values it was given differ; names the first few.
std::size_t plain_mismatches(const std::vector<double>& values) {
  std::size_t wrong = 0;
  for (const double value : values) {
    const double magnitude = std::fabs(value);
    // The generators below overshoot the window on purpose, and this line drops what the plain
    // writer does not handle. The negated range test also drops NaN, since its comparisons are
    // false. A value equal to its own truncation is whole and takes the other path.
    if (!(magnitude >= 1e-5 && magnitude < 1e16) || value == std::trunc(value)) continue;
    char text[json::max_number_length];
    const std::string expected = expected_plain(value);
    const std::string_view answer(text, json::number_text(value, Form::answer, text));
    const std::string_view file(text, json::number_text(value, Form::file, text));
    if (answer != expected || file != expected) {
      // The counter rises for each mismatch, but only the first five print, so a broken writer
      // does not flood the log with millions of lines.
      if (++wrong <= 5) ADD_FAILURE() << expected << " written " << answer << " / " << file;
    }
  }
  return wrong;
}

TEST(JsonWriterTest, PlainDecimalsAreTheShortestThatReadBack) {
  // The fixed seed gives the same values on each run, so a failure can be reproduced.
  std::mt19937_64 random(20261218);
  std::vector<double> values;
  // Doubles of every binary exponent in the plain window, either sign.
  for (int i = 0; i < 1'500'000; ++i) {
    const std::uint64_t fraction = random() & ((std::uint64_t{1} << 52) - 1);
    // The remainder runs from 0 to 70, which gives binary exponents from -17 to 53. That covers
    // the window: 1e-5 lies between 2^-17 and 2^-16, and 1e16 between 2^53 and 2^54.
    const auto exponent = static_cast<std::uint64_t>(1023 - 17 + static_cast<int>(random() % 71));
    const std::uint64_t sign = (random() & 1) << 63;
    // Shifting binds tighter than the bitwise or, so the exponent moves to bit 52 before sign,
    // exponent and fraction are joined into one double.
    values.push_back(std::bit_cast<double>(sign | exponent << 52 | fraction));
  }
  // Decimals of 1 to 17 digits and 1 to 20 places as a file gives them, with
  // their neighbours, whose shortest texts are long.
  for (int i = 0; i < 1'000'000; ++i) {
    // The number lies below 1e17, which is at most 17 digits. The shift of 0 to 56 bits two lines
    // on then shortens it, because unshifted values would nearly all have 16 or 17 digits and
    // leave short decimals untested.
    const std::uint64_t digits = random() % std::uint64_t{100'000'000'000'000'000};
    const int places = 1 + static_cast<int>(random() % 20);
    const std::string text = std::to_string(digits >> (random() % 57)) + "e-" + std::to_string(places);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    values.push_back(value);
    // The next double on either side of a short decimal usually needs 16 or 17 digits, so a writer
    // that rounds too eagerly would print the short neighbour instead.
    values.push_back(std::nextafter(value, 0.0));
    values.push_back(std::nextafter(value, 1e300));
  }
  // Around powers of two and ten, where the interval of values that read back
  // changes width, and the edges of the window.
  for (int exponent = -17; exponent <= 53; ++exponent) {
    // The integer division truncates, so the powers of ten run from 1e-5 to 1e17 and most of them
    // come up three times. The repeats are harmless, and values beyond the window are filtered out
    // later.
    for (const double edge : {std::ldexp(1.0, exponent), std::pow(10.0, exponent / 3)}) {
      double below = edge, above = edge;
      for (int step = 0; step < 2000; ++step) {
        // Each assignment moves one double further from the edge and stores it in the same step,
        // so 2000 rounds cover the 2000 nearest doubles on either side.
        values.push_back(below = std::nextafter(below, 0.0));
        values.push_back(above = std::nextafter(above, 1e300));
      }
    }
  }
  // 1e-5 and 1e16 bound the plain window, and 9e15 is where the whole-number step stops. From 2^52
  // upwards doubles are spaced at least 1 apart and have no fraction, so just below it lie the
  // largest values that still end in .5.
  for (const double edge : {1e-5, 1e16, 0x1p52, 9e15}) {
    double below = edge, above = edge;
    for (int step = 0; step < 2000; ++step) {
      values.push_back(below = std::nextafter(below, 0.0));
      values.push_back(above = std::nextafter(above, 1e300));
    }
  }
  EXPECT_EQ(plain_mismatches(values), 0u) << "of " << values.size();
}

TEST(JsonWriterTest, CompactWithKeysInByteOrder) {
  // The keys are added out of order on purpose. Upper-case letters come before the underscore and
  // that before lower-case letters in byte order, so Zed is first and _0 second.
  Value value = Value::object();
  value["outline"] = Value::array({1, 2});
  value["_0"] = Value::object();
  value["localSize"] = true;
  value["layerID"] = nullptr;
  value["Zed"] = "z";
  EXPECT_EQ(file_text(value), R"({"Zed":"z","_0":{},"layerID":null,"localSize":true,"outline":[1,2]})");
}

TEST(JsonWriterTest, TextEscapes) {
  struct Row {
    const char* name;
    std::string text;
    std::string written;
  };
  const Row rows[] = {
      {"QuoteBackslashTabOne", "a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
      {"ShortEscapes", "\b\f\n\r", R"("\b\f\n\r")"},
      {"OtherControls", std::string("\x1b\x1f\0", 3), R"("\u001b\u001f\u0000")"},
      {"SlashAndDeleteAsThey Are", "a/b\x7f", "\"a/b\x7f\""},
      {"BeyondAscii", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA5", "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\xA5\""},
      // Bytes that are not UTF-8 would make the file unreadable.
      {"NotUtf8", "a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
      {"LongPlainRun", std::string(37, 'x') + "\"", "\"" + std::string(37, 'x') + "\\\"\""},
  };
  for (const Row& row : rows) EXPECT_EQ(file_text(Value(row.text)), row.written) << row.name;
}

TEST(Base64Test, EncodesPadded) {
  // M is 01001101, which splits into 010011 and 0100 padded to 010000; these are 19 and 16, hence
  // T and Q, and two padding signs fill the group of four.
  const auto encode = [](std::vector<std::uint8_t> bytes) { return json::base64_encode(bytes); };
  EXPECT_EQ(encode({}), "");
  EXPECT_EQ(encode({'M'}), "TQ==");
  EXPECT_EQ(encode({'M', 'a'}), "TWE=");
  EXPECT_EQ(encode({'M', 'a', 'n'}), "TWFu");
  EXPECT_EQ(encode({0xFB, 0xFF, 0xBF, 0x00}), "+/+/AA==");
}

TEST(Base64Test, DecodesStrictly) {
  struct Row {
    const char* name;
    std::string text;
    std::string error;  // empty: decodes to `bytes`
    std::vector<std::uint8_t> bytes;
  };
  // A bad symbol is reported by its decimal byte value and its offset from zero, and padding
  // followed by more data counts as a bad symbol at the first equals sign. A lone fifth symbol
  // holds only 6 bits, too few for a byte. In TR== the R is 010001, whose last four bits belong to
  // no byte and must be zero; accepting them would let several texts stand for the same bytes.
  const Row rows[] = {
      {"Empty", "", "", {}},
      {"OneByte", "TQ==", "", {'M'}},
      {"TwoBytes", "TWE=", "", {'M', 'a'}},
      {"ThreeBytes", "TWFu", "", {'M', 'a', 'n'}},
      {"HighBits", "+/+/AA==", "", {0xFB, 0xFF, 0xBF, 0x00}},
      {"LineBreak", "TWFu\nTWFu", "Invalid symbol 10, offset 4.", {}},
      {"Space", "TW Fu", "Invalid symbol 32, offset 2.", {}},
      {"UrlAlphabet", "TW-_", "Invalid symbol 45, offset 2.", {}},
      {"PaddingInside", "TQ==TWFu", "Invalid symbol 61, offset 2.", {}},
      {"PaddingRemoved", "TQ", "Invalid padding", {}},
      {"PaddingShort", "TQ=", "Invalid padding", {}},
      {"PaddingNotNeeded", "TWFu====", "Invalid padding", {}},
      {"OnlyPadding", "====", "Invalid padding", {}},
      {"LoneSymbol", "TWFuT", "Invalid input length: 5", {}},
      {"DataFreeBitsOfTwo", "TR==", "Invalid last symbol 82, offset 1.", {}},
      {"DataFreeBitsOfThree", "TWF=", "Invalid last symbol 70, offset 2.", {}},
  };
  for (const Row& row : rows) {
    const auto decoded = json::base64_decode(row.text);
    if (row.error.empty()) {
      // This has to be a fatal check, because the next line dereferences the result. The error
      // behind the arrows is evaluated only when the check fails.
      ASSERT_TRUE(decoded) << row.name << ": " << decoded.error();
      EXPECT_EQ(*decoded, row.bytes) << row.name;
    } else {
      ASSERT_FALSE(decoded) << row.name;
      EXPECT_EQ(decoded.error(), row.error) << row.name;
    }
  }
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 300; ++i) {
    // The first round encodes no bytes at all, and each round adds one, so lengths 0 to 299 meet
    // all three padding cases.
    const auto decoded = json::base64_decode(json::base64_encode(bytes));
    ASSERT_TRUE(decoded) << i;
    ASSERT_EQ(*decoded, bytes) << i;
    // 37 is odd, so the products run through all 256 byte values before they repeat, and they do
    // so without an order that could hide a swapped byte.
    bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  }
}

// ------------------------------------------------------------ readers

using sample::Sample;

// Answers the word "read" on success, so a table can list accepted and refused texts in one
// column.
std::string text_error(std::string_view text) {
  const auto read = json::read_text<Sample>(text);
  return read ? "read" : read.error();
}

// Value::parse runs before the reader under test, so the texts given here must be well-formed JSON
// whose content alone may be wrong.
std::string value_error(std::string_view text) {
  const auto read = json::read_value<Sample>(Value::parse(text));
  return read ? "read" : read.error();
}

TEST(JsonReaderTest, ReadsBothFormsWithDefaults) {
  // Each field is set away from its default, so a key that gets lost on the way out or in makes
  // the records differ. The row number is the largest unsigned 64-bit value, which would not
  // survive a detour through a double.
  Sample full;
  full.x = 1.5;
  full.count = -3;
  full.row = 18446744073709551615u;
  full.name = "tab\there \xC3\xA9 \xF0\x9F\x94\xA5";
  full.points = {{0, 0}, {1e-7, -2.5}};
  full.at = geom::Point{3, 4};
  full.on = true;
  const std::string text = file_text(write(full));
  EXPECT_EQ(text, "{\"at\":[3,4],\"count\":-3,\"name\":\"tab\\there \xC3\xA9 \xF0\x9F\x94\xA5\",\"on\":true,"
                  "\"points\":[[0,0],[1e-7,-2.5]],\"row\":18446744073709551615,\"x\":1.5}");
  const auto from_text = json::read_text<Sample>(text);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, full);
  const auto from_value = json::read_value<Sample>(Value::parse(text));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, full);

  // Escapes decode; absent and null optional values are none; unknown keys go.
  const auto minimal = json::read_text<Sample>(
      R"( {"x": 2, "name": "a\"\\\/\b\f\n\r\t\u00e9\ud83d\udd25", "at": null, "extra": {"deep": [1, {"a": null}]}} )");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->x, 2);
  EXPECT_EQ(minimal->count, 7);
  EXPECT_EQ(minimal->name, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x94\xA5");
  EXPECT_FALSE(minimal->at);
  // The unknown key is skipped while reading and stored nowhere, so it is gone when the record is
  // written again.
  EXPECT_EQ(file_text(write(*minimal)).find("extra"), std::string::npos);

  // The array form takes values in key-table order; later keys keep their defaults.
  const auto array = json::read_text<Sample>("[0.25, 5]");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->x, 0.25);
  EXPECT_EQ(array->count, 5);
  EXPECT_TRUE(array->points.empty());
}

// The messages both readers give, and where the text reader stopped.
TEST(JsonReaderTest, MessagesOfBothReaders) {
  struct Row {
    const char* name;
    const char* text;
    const char* text_error;
    const char* value_error;  // nullptr: as the text reader, without the position
  };
  // Columns count from one and mark where the text reader stopped: a missing field shows only at
  // the closing brace, here column 12. An integer beyond 64 bits is read as a floating-point
  // number and named as one. For lists that are too long the routes differ, because the text
  // reader stops at the first surplus element while the Value reader already knows the full
  // length. The array-form rows depend on Sample having seven keys.
  const Row rows[] = {
      {"MissingRequired", R"({"count": 1})", "missing field `x` at line 1 column 12", nullptr},
      {"FloatForInteger", R"({"x": 1, "count": 2.0})", "invalid type: floating point `2.0`, expected i64 at line 1 column 21", nullptr},
      {"ExponentForInteger", R"({"x": 1, "count": 1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 21", nullptr},
      {"IntegerAboveSigned", R"({"x": 1, "count": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37", nullptr},
      {"IntegerAboveUnsigned", R"({"x": 1, "count": 18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column 38", nullptr},
      {"NegativeForUnsigned", R"({"x": 1, "row": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 18", nullptr},
      {"TextForFloat", R"({"x": "fast"})", "invalid type: string \"fast\", expected f64 at line 1 column 12", nullptr},
      {"NullForFloat", R"({"x": null})", "invalid type: null, expected f64 at line 1 column 10", nullptr},
      {"IntegerForBoolean", R"({"x": 1, "on": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 16", nullptr},
      {"NullForDefaulted", R"({"x": 1, "on": null})", "invalid type: null, expected a boolean at line 1 column 19", nullptr},
      {"MapForText", R"({"x": 1, "name": {}})", "invalid type: map, expected a string at line 1 column 17", nullptr},
      {"NotARecord", R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3", nullptr},
      {"NullRecord", "null", "invalid type: null, expected struct Sample at line 1 column 4", nullptr},
      {"MapForList", R"({"x": 1, "points": {}})", "invalid type: map, expected a sequence at line 1 column 19", nullptr},
      {"PointTooShort", R"({"x": 1, "at": [1]})", "invalid length 1, expected an array of length 2 at line 1 column 18", nullptr},
      {"PointTooLong", R"({"x": 1, "at": [1, 2, 3]})", "trailing characters at line 1 column 23",
       "invalid length 3, expected fewer elements in array"},
      {"PointNotArray", R"({"x": 1, "at": 5})", "invalid type: integer `5`, expected an array of length 2 at line 1 column 16", nullptr},
      {"ArrayFormTooShort", "[]", "invalid length 0, expected struct Sample with 7 elements at line 1 column 2", nullptr},
      {"ArrayFormTooLong", "[1, 2, 3, \"n\", [], null, true, 8]", "trailing characters at line 1 column 32",
       "invalid length 8, expected fewer elements in array"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text_error(row.text), row.text_error) << row.name;
    std::string without_position = row.text_error;
    // Cuts the position off the text reader's message, so most rows need to state their message
    // only once. A row in this table that expected no error would have no position to find.
    without_position.erase(without_position.rfind(" at line "));
    EXPECT_EQ(value_error(row.text), row.value_error ? row.value_error : without_position) << row.name;
  }
}

TEST(JsonTextReaderTest, SyntaxAndPositions) {
  struct Row {
    const char* name;
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"WhiteSpaceAround", " \t\r\n{\"x\": 1}\n ", "read"},
      {"Empty", "", "EOF while parsing a value at line 1 column 0"},
      {"Blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"Trailing", "{\"x\": 1}\n  x", "trailing characters at line 2 column 3"},
      {"ByteOrderMark", "\xEF\xBB\xBF{\"x\": 1}", "expected value at line 1 column 1"},
      {"Duplicate", "{\"x\": 1,\n \"on\": true,\n \"x\": 2}", "duplicate field `x` at line 3 column 5"},
      {"DuplicateUnknownIsSkipped", R"({"x": 1, "u": 1, "u": 2})", "read"},
      {"EscapedKeyMatches", R"({"\u0078": 1})", "read"},
      {"TrailingComma", R"({"x": 1,})", "trailing comma at line 1 column 9"},
      {"MissingColon", R"({"x" 1})", "expected `:` at line 1 column 6"},
      {"MissingComma", R"({"x": 1 "on": true})", "expected `,` or `}` at line 1 column 9"},
      {"KeyNotText", R"({x: 1})", "key must be a string at line 1 column 2"},
      {"Unfinished", R"({"x": 1, "points": [[1, 2])", "EOF while parsing a list at line 1 column 26"},
      {"UnfinishedText", R"({"x": 1, "name": "ab)", "EOF while parsing a string at line 1 column 20"},
      {"RawControl", "{\"x\": 1, \"name\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
      {"BadEscape", R"({"x": 1, "name": "\q"})", "invalid escape at line 1 column 20"},
      {"LoneSurrogate", R"({"x": 1, "name": "\ud83d"})", "lone leading surrogate in hex escape at line 1 column 24"},
      {"NotUtf8", "{\"x\": 1, \"name\": \"\xC3\x28\"}", "invalid unicode code point at line 1 column 19"},
      {"LeadingZero", R"({"x": 01})", "invalid number at line 1 column 8"},
      {"BareMinus", R"({"x": -})", "invalid number at line 1 column 8"},
      {"OutOfRange", R"({"x": 1e400})", "number out of range at line 1 column 11"},
      {"TinyIsZero", R"({"x": 1e-400})", "read"},
      {"BadUnknownValue", R"({"x": 1, "u": [1, 2,]})", "trailing comma at line 1 column 21"},
      {"BadLiteral", R"({"x": 1, "u": nul})", "expected ident at line 1 column 18"},
  };
  for (const Row& row : rows) EXPECT_EQ(text_error(row.text), row.error) << row.name;
}

TEST(JsonTextReaderTest, NumbersReadExactly) {
  const auto read = json::read_text<Sample>(
      R"({"x": 0.1000000000000000055511151231257827021181583404541015625000001, "points": [[400, 400.0], [1e-7, 17976931348623157e292]]})");
  ASSERT_TRUE(read) << read.error();
  // The digits are the exact value of the double nearest to 0.1 with a tiny amount added, so
  // correct rounding still gives 0.1. The last number of the points is the largest finite double
  // written with an integer mantissa, which must not overflow while it is being scaled.
  EXPECT_EQ(read->x, 0.1);
  EXPECT_EQ(read->points[0], (geom::Point{400, 400}));
  EXPECT_EQ(read->points[1], (geom::Point{1e-7, std::numeric_limits<double>::max()}));
}

// The brackets are balanced and the innermost array is empty, so depth alone decides whether the
// text is accepted.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReaderTest, NestingIsLimitedTo128) {
  // 127 levels pass and the 128th opening bracket is refused, which is why the error stands at
  // column 128. The Value reader keeps the same limit, so a value accepted by one route is not too
  // deep for the other.
  EXPECT_TRUE(json::read_text<sample::Nest>(nested(127)));
  EXPECT_EQ(json::read_text<sample::Nest>(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(json::read_value<sample::Nest>(Value::parse(nested(127))));
  EXPECT_EQ(json::read_value<sample::Nest>(Value::parse(nested(128))).error(), "recursion limit exceeded");
}

TEST(JsonTextReaderTest, SkipsAMillionNestedArraysUnderAnUnknownKey) {
  // The limit on nesting does not apply to values that are skipped. A skipper that called itself
  // for each level would need a million stack frames here, so it has to track the depth without
  // recursion.
  const std::size_t depth = 1'000'000;
  const std::string text = "{\"x\": 1, \"deep\": " + nested(depth) + "}";
  EXPECT_EQ(text_error(text), "read");
  const std::string unfinished = "{\"x\": 1, \"deep\": " + std::string(depth, '[') + "}";
  // 17 characters stand before the brackets, so the closing brace is at column 17 + 1000000 + 1.
  // It comes where the innermost array expects a value.
  EXPECT_EQ(text_error(unfinished), "expected value at line 1 column 1000018");
}

}  // namespace

namespace {

TEST(JsonStreamWriterTest, WritesAsTheTreeWriterDoes) {
  // The keys are listed in byte order because the tree sorts its keys while the stream writer puts
  // them out in the order of the calls; any other order would make the texts differ.
  const json::Value tree = json::Value::parse(
      R"({"a":[1,2.5,{"b":null,"c":"q\"\n"}],"d":true,"e":{},"f":[],"g":400.0,"h":18446744073709551615})");
  for (const json::Form form : {json::Form::file, json::Form::answer}) {
    std::string text;
    json::Writer out(text, form);
    out.begin_object();
    // Calls can be chained, and the writer places commas and colons by itself, including after a
    // nested array or object has been closed.
    out.key("a").begin_array().value(std::int64_t{1}).value(2.5);
    out.begin_object().key("b").null().key("c").value("q\"\n").end_object().end_array();
    out.key("d").value(true);
    out.key("e").begin_object().end_object();
    out.key("f").begin_array().end_array();
    out.key("g").value(400.0);
    out.key("h").value(std::uint64_t{18446744073709551615u});
    out.end_object();
    EXPECT_EQ(text, json::to_text(tree, form));
  }
}

TEST(JsonStreamWriterTest, RawTextStandsAsItIsAmongMembers) {
  json::RawText shapes;
  // The raw text gets its form when it is made: 2.0 and null come from the answer form used here.
  // The outer writer then copies it without quotes or escapes, so it has to be complete JSON
  // already.
  json::Writer(shapes.text, json::Form::answer).begin_array().value(2.0).value(std::nan("")).end_array();
  std::string text;
  json::Writer(text, json::Form::answer).begin_object().key("a").value(std::int64_t{1}).key("shapes").value(shapes).end_object();
  EXPECT_EQ(text, R"({"a":1,"shapes":[2.0,null]})");
}

// The door writes answers into a Buffer; they must read exactly as the
// same values written onto a string, on both paths of texts (with and
// without escapes) and every number layout.
TEST(JsonStreamWriterTest, ABufferHoldsWhatAStringWould) {
  const json::Value tree = json::Value::parse(
      R"({"k":["plain","q\"\\\n\u0001\u00e9",400.0,-0.0,0.1,1e-7,1.5e16,9.5e15,-42,18446744073709551615,null]})");
  for (const json::Form form : {json::Form::file, json::Form::answer}) {
    std::string text;
    json::Buffer buffer;
    // The parameter is generic because the two writers are different types with the same calls;
    // running one function on both rules out a difference in the calls themselves.
    const auto write = [&](auto& out) {
      out.begin_object().key("a").value(tree).key("b").value(std::nan(""));
      out.key("c").value(std::int64_t{-7}).key("d").value("\xff\"").key("e").value(json::RawText{"[1,2]"});
      // The caller states the length first and then fills exactly that many characters in place.
      // The callback has no way to report a different length.
      out.key("f").plain_text(4, [](char* first) { std::memcpy(first, "QUJD", 4); });
      out.end_object();
    };
    json::Writer to_string(text, form);
    json::BufferWriter to_buffer(buffer, form);
    write(to_string);
    write(to_buffer);
    EXPECT_EQ(buffer.view(), text);
  }
}

// A text written in pieces reads as the whole written at once, in both
// writers; a buffer escapes long texts in slices that must not split a
// character, so characters and stray bytes sit across every slice's end.
// Points in bulk are written as they would be one number at a time.
TEST(JsonStreamWriterTest, FlatPointsAreTheirNumbersInTurn) {
  // Whole, tiny, huge, negative and non-finite numbers sit side by side, so points mix the number
  // layouts. The 18 numbers make nine points; with an odd count the loop below would leave out the
  // last number.
  const double numbers[] = {0.5,  400,  -0.0, 0.1 + 0.2, 1e-7,  -1e-5, 0x1p52 + 1, 9.5e15, 1.5e16, 123.456,
                            -7.25, 1e300, std::nan(""), inf,  -inf,  2.5e-6, 0.30000000000000004, 465.29999999999995};
  std::vector<geom::Point> points;
  for (std::size_t i = 0; i + 1 < std::size(numbers); i += 2) points.push_back({numbers[i], numbers[i + 1]});
  for (const json::Form form : {json::Form::file, json::Form::answer}) {
    // No points, one point and all of them cover the places where commas go wrong: an empty array,
    // the comma inside a point and the comma between points.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, points.size()}) {
      const std::span<const geom::Point> some(points.data(), count);
      std::string one_by_one;
      json::Writer singly(one_by_one, form);
      singly.begin_array();
      for (const geom::Point& point : some) singly.value(point.x).value(point.y);
      singly.end_array();
      json::Buffer buffer;
      // flat_points writes the brackets itself and puts all coordinates into one array, x before
      // y, instead of one small array for each point.
      json::BufferWriter(buffer, form).flat_points(some);
      EXPECT_EQ(buffer.view(), one_by_one) << count;
      std::string text;
      json::Writer(text, form).flat_points(some);
      EXPECT_EQ(text, one_by_one) << count;
    }
  }
}

TEST(JsonStreamWriterTest, TextsInPiecesAndLongTextsReadAsWhole) {
  // Characters of two, three and four bytes are followed by stray continuation bytes, a sequence
  // cut short and characters that need escapes. A cut inside the valid part would turn good bytes
  // into replacement characters.
  const std::string tail = "\u00E9\u20AC\U0001F600\x80\x80\x80\x80\x80\xE2\x82\"\n\\\x01\xF0\x9F\x98\x80z";
  // The lead grows one byte at a time from 12 below 65536 to 2 above it, so that boundary moves
  // from 12 bytes inside the first tail to 2 bytes before it and passes through each of the three
  // leading characters.
  for (std::size_t lead = (1 << 16) - 12; lead <= (1 << 16) + 2; ++lead) {
    SCOPED_TRACE(lead);
    const std::string text = std::string(lead, 'a') + tail + std::string(1 << 16, 'b') + tail;
    std::string expected;
    json::Writer(expected, json::Form::answer).value(std::string_view(text));
    json::Buffer buffer;
    json::BufferWriter(buffer, json::Form::answer).value(std::string_view(text));
    EXPECT_EQ(buffer.view(), expected);

    std::string pieces;
    json::Buffer buffer_pieces;
    json::Writer to_string(pieces, json::Form::answer);
    json::BufferWriter to_buffer(buffer_pieces, json::Form::answer);
    const auto write = [&](auto& out) {
      out.begin_array().value(std::int64_t{1}).begin_text();
      // Pieces cut between characters: before the first and second tails.
      out.text_piece(std::string_view(text).substr(0, lead));
      // The three pieces are the run of a, the first tail with the run of b, and the second tail.
      // Each cut has a plain letter before it and the start of a character after it, so no piece
      // begins or ends inside a character that belongs together.
      out.text_piece(std::string_view(text).substr(lead, tail.size() + (1 << 16)));
      out.text_piece(std::string_view(text).substr(lead + tail.size() + (1 << 16)));
      out.end_text().value(true).end_array();
    };
    write(to_string);
    write(to_buffer);
    // The expected text already has its quotes, so this also shows that begin_text and end_text
    // write one pair around all pieces and that the array's commas come out right on both sides.
    EXPECT_EQ(pieces, "[1," + expected + ",true]");
    EXPECT_EQ(buffer_pieces.view(), pieces);
  }
}

TEST(JsonBufferTest, GrowsAndHandsOutItsStorageCutToSize) {
  json::Buffer buffer;
  EXPECT_EQ(buffer.release(), nullptr);  // nothing was ever written

  std::string expected;
  // The pieces add up to 588,890 bytes, far more than one small allocation, so the buffer has to
  // grow and carry its contents along several times.
  for (int i = 0; i < 100'000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    buffer += piece;
    expected += piece;
  }
  buffer.push_back(']');
  expected += ']';
  ASSERT_EQ(buffer.view(), expected);

  json::Buffer moved(std::move(buffer));
  // Reading the source after the move is intended: a moved-from Buffer has to be empty, so that
  // two buffers do not end up owning the same storage.
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(moved.view(), expected);

  // The size has to be taken before release, which leaves the buffer empty. The storage is
  // compared by length because nothing here promises a terminating zero.
  const std::size_t size = moved.size();
  char* handed = moved.release();
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(std::memcmp(handed, expected.data(), size), 0);
  EXPECT_TRUE(moved.empty());
  // After release the storage belongs to the caller and is given back with std::free, so the
  // buffer has to obtain it from the C allocation functions and not from new.
  std::free(handed);
}

}  // namespace
