/*
 * Checks the readers that take typed arguments out of a JSON request and the writers that turn
 * values back into JSON text. A reader that cannot use its argument throws a Refusal, and
 * refusal_of turns that into plain text so that good and bad input can share one table. Numbers,
 * texts and bytes are looked up by key and refused by that key's name, while from converts a whole
 * value and refuses with the decoder's own message.
 */
#include "interface/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "temp_folder.hpp"

namespace {

using json::Value;
using morv_ffi::Refusal;

// The refusal text of a reader, or "" when it read.
std::string refusal_of(const std::function<void()>& read) {
  try {
    // Only Refusal is caught below; an exception of another type leaves this helper and fails the
    // test.
    read();
  } catch (const Refusal& refusal) {
    return refusal.message;
  }
  return "";
}

TEST(ArgsTest, NumbersAndTexts) {
  const Value request = Value::parse(R"({"dx": 3, "dy": 3.5, "neg": -2, "big": 18446744073709551615,
                                         "text": "3", "flag": true, "list": [1], "none": null})");
  EXPECT_EQ(morv_ffi::f64_of(request, "dx"), 3.0);
  EXPECT_EQ(morv_ffi::f64_of(request, "dy"), 3.5);
  EXPECT_EQ(morv_ffi::f64_of(request, "neg"), -2.0);
  // The value is 2^64 - 1, beyond a signed 64-bit integer. A double cannot hold it exactly, so
  // both sides round to 2^64.
  EXPECT_EQ(morv_ffi::f64_of(request, "big"), 18446744073709551615.0);
  EXPECT_EQ(morv_ffi::str_of(request, "text"), "3");
  // A wrong type and an absent key get the same message, and the text "3" is not converted to a
  // number.
  for (const char* key : {"text", "flag", "list", "none", "absent"}) {
    EXPECT_EQ(refusal_of([&] { morv_ffi::f64_of(request, key); }), std::string("missing ") + key);
  }
  for (const char* key : {"dx", "flag", "none", "absent"}) {
    EXPECT_EQ(refusal_of([&] { morv_ffi::str_of(request, key); }), std::string("missing ") + key);
  }
  // A request that is not an object has no members.
  EXPECT_EQ(refusal_of([] { morv_ffi::f64_of(Value::array({1}), "dx"); }), "missing dx");
}

TEST(ArgsTest, Points) {
  struct Row {
    const char* name;
    const char* value;
    std::optional<geom::Point> point;
  };
  // A value that is no point gives an empty optional, not a Refusal, so the caller decides what to
  // answer.
  const Row rows[] = {
      {"Pair", "[1, 2]", geom::Point{1, 2}},
      {"FurtherElementsIgnored", "[1, 2, 3]", geom::Point{1, 2}},
      {"Reals", "[1.5, -2.25]", geom::Point{1.5, -2.25}},
      {"OneNumber", "[1]", std::nullopt},
      {"TextElement", R"([1, "2"])", std::nullopt},
      {"Object", R"({"x": 1, "y": 2})", std::nullopt},
      {"Null", "null", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(morv_ffi::point_of(Value::parse(row.value)), row.point) << row.name;
}

class BytesTest : public TempFolderTest {
 protected:
  static std::string read(const std::string& data) {
    Value request = Value::object();
    request["data"] = data;
    const auto bytes = morv_ffi::bytes_of(request, "data");
    return {bytes.begin(), bytes.end()};
  }
  // Takes a Value where read takes a string, so that a number or null can stand under "data" too.
  static std::string refused(const Value& data) {
    Value request = Value::object();
    request["data"] = data;
    return refusal_of([&] { morv_ffi::bytes_of(request, "data"); });
  }
};

TEST_F(BytesTest, FilesAndBase64) {
  EXPECT_EQ(read("file:" + file("a.bin", "ABC").string()), "ABC");
  // Q is symbol 16, so QQ gives the bits 010000 010000; the first eight, 01000001, are the letter
  // A.
  EXPECT_EQ(read("QQ=="), "A");
  EXPECT_EQ(read(""), "");

  struct Row {
    const char* name;
    Value data;
    const char* refusal;
  };
  // The device has no end, so it must be refused by its kind before reading. QUFBQ has one symbol
  // beyond a group of four, and its 6 bits cannot fill a byte. Symbols are reported by character
  // code and zero-based offset: 10 is the line feed after the four symbols of QUFB.
  const Row rows[] = {
      {"BareFilePrefix", "file:", "No such file or directory (os error 2)"},
      {"Folder", "file:/", "Is a directory (os error 21)"},
      {"EndlessDevice", "file:/dev/zero", "not a regular file"},
      // Only the exact lower-case prefix names a file; the colon is no base64.
      {"CapitalPrefix", "FILE:/x", "Invalid symbol 58, offset 4."},
      {"MissingPadding", "QQ", "Invalid padding"},
      {"LoneSymbol", "QUFBQ", "Invalid input length: 5"},
      {"LineBreak", "QUFB\nQUFB", "Invalid symbol 10, offset 4."},
      {"NotAString", 5, "missing data"},
      {"Null", nullptr, "missing data"},
  };
  for (const Row& row : rows) EXPECT_EQ(refused(row.data), row.refusal) << row.name;
}

TEST_F(BytesTest, CappedReadsRefuseWhatIsAboveTheCap) {
  struct Row {
    const char* name;
    std::string data;
    const char* refusal;  // empty: read
  };
  // The cap is 4 bytes and counts decoded data: QUJDRA== is 8 symbols with two pads, 6 - 2 = 4
  // bytes, while QUJDREU= has one pad and gives 5. Twelve symbols would give 9 bytes, so the size
  // is refused before the bad symbols are noticed.
  const Row rows[] = {
      {"FileAtTheCap", "file:" + file("four", "ABCD").string(), ""},
      {"FileAboveTheCap", "file:" + file("five", "ABCDE").string(), "too large"},
      {"Base64AtTheCap", "QUJDRA==", ""},
      {"Base64AboveTheCap", "QUJDREU=", "too large"},
      // Measured before it is decoded: symbols that are no base64 at all.
      {"LongTextNotDecoded", std::string(12, '!'), "too large"},
      {"OtherErrorsStay", "file:" + (folder_ / "nope").string(), "No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    Value request = Value::object();
    request["data"] = row.data;
    EXPECT_EQ(refusal_of([&] { morv_ffi::bytes_of(request, "data", 4, "too large"); }), row.refusal) << row.name;
  }
}

TEST(ArgsTest, TypedReadersAnswerTheDecodersMessage) {
  struct Row {
    const char* name;
    const char* value;
    const char* refusal;
  };
  // Too few and too many elements are worded differently: three numbers name the length wanted,
  // five only ask for fewer.
  const Row rows[] = {
      {"BoxOfFour", "[0, 0, 400, 300]", ""},
      {"BoxOfThree", "[1, 2, 3]", "invalid length 3, expected an array of length 4"},
      {"BoxOfFive", "[1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array"},
      {"NullBox", "null", "invalid type: null, expected an array of length 4"},
      {"TextInBox", R"([1, 2, "3", 4])", "invalid type: string \"3\", expected f64"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(refusal_of([&] { morv_ffi::from<geom::Rect>(Value::parse(row.value)); }), row.refusal) << row.name;
  }
  EXPECT_EQ(morv_ffi::from<geom::Rect>(Value::parse("[0, 0, 400, 300]")), (geom::Rect{0, 0, 400, 300}));
  EXPECT_EQ(refusal_of([] { morv_ffi::from<std::vector<std::string>>(Value::parse("[1]")); }),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(refusal_of([] { morv_ffi::from<std::vector<std::string>>(Value()); }),
            "invalid type: null, expected a sequence");
}

TEST(ArgsTest, WritersKeepRealsReal) {
  // Whole reals keep their ".0" in answer text, so a reader that tells integers from reals still
  // sees reals.
  EXPECT_EQ(json::to_text(morv_ffi::rect({0, 0, 400, 300}), json::Form::answer), "[0.0,0.0,400.0,300.0]");
  EXPECT_EQ(json::to_text(morv_ffi::to(std::optional<std::string>()), json::Form::answer), "null");
  EXPECT_EQ(json::to_text(morv_ffi::to(std::string_view("a\"b")), json::Form::answer), R"("a\"b")");
}

}  // namespace
