// The reader of engine answers and of the application's files.
#include <gtest/gtest.h>

#include <string>

#include "app/base/json_reader.hpp"

namespace {

TEST(JsonReaderTest, ValuesReadAsNlohmannWouldWriteThem) {
  // text is a std::string, while the expected value is built by nlohmann directly, so the reader
  // is held against the library and not against itself.
  struct Row {
    const char* name;
    std::string text;
    Json value;
  };
  const Row rows[] = {
      {"WholeStaysInteger", "400", Json(400)},
      {"FractionIsReal", "400.0", Json(400.0)},
      {"ExponentIsReal", "1e3", Json(1000.0)},
      {"Negative", "-12.5", Json(-12.5)},
      {"BeyondSignedIsUnsigned", "18446744073709551615", Json(18446744073709551615ull)},
      {"BeyondSixtyFourBitsIsReal", "18446744073709551616", Json(18446744073709551616.0)},
      {"Escapes", R"("a\"b\\c\/\n\t\u00e9\ud83d\ude00")", Json("a\"b\\c/\n\t\u00e9\U0001F600")},
      {"Utf8KeptAsItIs", "\"\xc3\xa9\xe2\x82\xac\"", Json("\u00e9\u20ac")},
      {"Nesting", R"( {"b": [1, {"c": null}], "a": true} )", Json{{"b", {1, {{"c", nullptr}}}}, {"a", true}}},
      {"FirstOfRepeatedKeys", R"({"a": 1, "a": 2})", Json{{"a", 1}}},
      {"Empty", R"({"a": [], "b": {}})", Json{{"a", Json::array()}, {"b", Json::object()}}},
  };
  for (const Row& row : rows) {
    const Json read = json_reader::read(row.text);
    EXPECT_EQ(read, row.value) << row.name;
    // nlohmann treats 400 and 400.0 as equal, so value comparison alone would miss a whole number
    // read as a real. The type also separates signed from unsigned: 18446744073709551615 is the
    // largest unsigned 64-bit value, and one more has to become a real.
    EXPECT_EQ(read.type(), row.value.type()) << row.name;
    EXPECT_EQ(read.dump(), row.value.dump()) << row.name;  // member order kept
  }
}

TEST(JsonReaderTest, MalformedTextIsRefused) {
  // Well formed but 600 lists deep. Together with the 500 accepted below, this puts the depth
  // limit somewhere between the two.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Besides broken grammar, these hold lone surrogates, a raw line break in a string, text after
  // the value and bytes that are not UTF-8: an overlong form, an encoded surrogate, a code point
  // above U+10FFFF and a sequence cut short. 1e400 is good grammar but too large for a double.
  const char* const texts[] = {
      "", "   ", "{", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "01", "1.", "1e", "-", "+1", "tru", "nul",
      "\"open", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"a\nb\"", "1 2", "{}x",
      "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "1e400",
  };
  for (const char* text : texts) {
    EXPECT_THROW(json_reader::read(text), json_reader::Unreadable) << text;
    // accepts() must agree with read() on every text, so that it can be asked first.
    EXPECT_FALSE(json_reader::accepts(text)) << text;
  }
  EXPECT_THROW(json_reader::read(deep), json_reader::Unreadable);
  EXPECT_TRUE(json_reader::accepts(std::string(500, '[') + std::string(500, ']')));
}

TEST(JsonReaderTest, AViewReadsAgainOnlyTheShapeEntriesThatChanged) {
  // Shape A has an escaped quote, "]}" and a backslash inside a string, and B has "]" as a string.
  // Finding where an entry ends by counting brackets alone would cut both wrongly.
  const std::string first =
      R"({"ok":{"layers":[{"shapes":[1]}],"shapes":[{"id":"A","n":"x\"]}\\"}, {"id":"B","n":[1,"]"]}]}})";
  json_reader::ShapeReuse reuse;
  // There is no previous callback yet, so every shape is read in full and its exact text is noted
  // in texts.
  const Json read = json_reader::readView(first, reuse);
  EXPECT_EQ(read["ok"]["shapes"][1]["n"], Json({1, "]"}));
  ASSERT_EQ(reuse.texts.size(), 2u);  // the layers' "shapes" is not the view's
  EXPECT_EQ(reuse.texts[0], R"({"id":"A","n":"x\"]}\\"})");
  EXPECT_EQ(read["ok"]["shapes"][0]["n"], "x\"]}\\");
  EXPECT_EQ(reuse.texts[1], R"({"id":"B","n":[1,"]"]})");
  EXPECT_TRUE(reuse.reused.empty());

  const std::string second = R"({"ok":{"shapes":[{"id":"C"},{"id":"B","n":[1,"]"]}]}})";
  // Given an entry's raw text, answers with its index in the earlier view, or nullopt to have it
  // read. The match is on exact text, so other spacing would count as a change.
  reuse.previous = [](std::string_view entry) -> std::optional<std::size_t> {
    if (entry == R"({"id":"B","n":[1,"]"]})") return 1;
    return std::nullopt;
  };
  const Json again = json_reader::readView(second, reuse);
  EXPECT_EQ(again["ok"]["shapes"][0], Json({{"id", "C"}}));
  EXPECT_TRUE(again["ok"]["shapes"][1].is_null());  // left for the caller to move in
  // The pair joins the entry's place in the new view with its place in the earlier one. Here both
  // are 1.
  EXPECT_EQ(reuse.reused, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));

  // A refusal is no view: nothing is reused.
  json_reader::ShapeReuse none;
  EXPECT_EQ(json_reader::readView(R"({"error":"busy"})", none), Json({{"error", "busy"}}));
  EXPECT_TRUE(none.texts.empty());
}

}  // namespace

TEST(JsonReaderTest, AMemberPutAsideIsSkippedWholeWhereverItsBracketsFall) {
  // Brackets and quotes inside strings, nested lists, and the structural
  // characters at every offset within a run of sixteen bytes.
  for (std::size_t pad = 0; pad < 20; ++pad) {
    const std::string filler(pad, '7');
    // With pad 0 the list begins with a bare comma, which is not JSON, and the read still
    // succeeds. The skip only finds the matching bracket, so errors inside the part put aside show
    // up when that part is read.
    const std::string moves = "[" + filler + ",[\"]\\\"[{\",{\"a\":[1,2]}]," + filler + "1.5e3,[[]]]";
    const std::string text = R"({"ok":{"bed":[1,2],"moves":)" + moves + R"(,"after":"x]"}})";
    // A view owns no characters, so text has to stay alive for as long as aside is used.
    std::string_view aside;
    const Json read = json_reader::readPuttingAside(text, "moves", aside);
    EXPECT_EQ(aside, moves) << pad;
    EXPECT_TRUE(read["ok"]["moves"].is_null());
    EXPECT_EQ(read["ok"]["after"], "x]");
    EXPECT_EQ(read["ok"]["bed"], Json::array({1, 2}));
  }
  std::string_view aside;
  // The list is never closed here, and in the next text the value is missing altogether. Both must
  // be refused even though the member is only skipped.
  EXPECT_THROW(json_reader::readPuttingAside(R"({"ok":{"moves":[1,2})", "moves", aside), json_reader::Unreadable);
  EXPECT_THROW(json_reader::readPuttingAside(R"({"ok":{"moves":})", "moves", aside), json_reader::Unreadable);
  // Only the "ok" object's own member is put aside.
  const Json nested = json_reader::readPuttingAside(R"({"ok":{"layer":{"moves":[3]}}})", "moves", aside);
  EXPECT_TRUE(aside.empty());
  // The deeper "moves" is read like any other member, and aside stays empty.
  EXPECT_EQ(nested["ok"]["layer"]["moves"], Json::array({3}));
}
