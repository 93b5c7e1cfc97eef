// The "job" command through the built library: a line GRBL would act on
// mid-stream, or one with a number that is not finite, is refused with its
// line number; comments and upper-casing decide what is left to check.
#include <gtest/gtest.h>

#include <string>

#include "core/base/json.hpp"
#include "ffi_library.hpp"

namespace {

using json::Value;

// The answer's error text, or "accepted: " and its lines.
std::string job_answer(const std::string& text) {
  const Value answer = Value::parse(ffi_testing::shipped().ask(Value{{"cmd", "job"}, {"name", "a"}, {"text", text}}.dump()));
  if (answer.contains("error")) return answer["error"].get<std::string>();
  return "accepted: " + answer["ok"]["lines"].dump();
}

TEST(JobCommandTest, RefusesBytesGrblActsOnAtOnce) {
  struct Row {
    const char* name;
    std::string text;
    std::string answer;
  };
  const Row rows[] = {
      {"Hold", "G21\nG1X1!", "ControlByte { line_number: 2, byte: 33 }"},
      {"Start", "G1X1~", "ControlByte { line_number: 1, byte: 126 }"},
      {"StatusQuery", "?", "ControlByte { line_number: 1, byte: 63 }"},
      {"Reset", "G1\x18X1", "ControlByte { line_number: 1, byte: 24 }"},
      {"Delete", "G1X1\x7f", "ControlByte { line_number: 1, byte: 127 }"},
      // Only a carriage return at the end of a line is part of its line end.
      {"CarriageReturnInside", "G1X1\rG0X0\r\n", "ControlByte { line_number: 1, byte: 13 }"},
      {"FirstOfSeveral", "G1!X1~", "ControlByte { line_number: 1, byte: 33 }"},
      // U+009B is C2 9B: GRBL drops the C2 and raises the laser power 10 %.
      {"OverrideByte", "G1X1\xc2\x9b", "ControlByte { line_number: 1, byte: 194 }"},
      // Upper-cased, a non-ASCII letter stays non-ASCII: É is C3 89.
      {"NonAsciiLetter", "g1 xé", "ControlByte { line_number: 1, byte: 195 }"},
      // Counted like the blank and comment lines before it.
      {"AfterCommentLines", "; a\n(b)\n\nM5 !", "ControlByte { line_number: 4, byte: 33 }"},
      // An over-long line is still refused as over-long.
      {"TooLongFirst", "G1X" + std::string(80, '1') + "!", "LineTooLong { line_number: 1, length: 84 }"},
      // Cleaning drops comments, spaces and tabs with whatever they hold.
      {"InParentheses", "G1X1 (hold! \x18 \xc3\xa9) Y2", R"(accepted: ["G1X1Y2"])"},
      {"AfterSemicolon", "G1X1 ; stop! ~ ? \xc2\x9b", R"(accepted: ["G1X1"])"},
      {"TabsDropped", "G1\tX1", R"(accepted: ["G1X1"])"},
      // Some letters upper-case to ASCII: long s is S, dotless i is I.
      {"UpperCasedToAscii", "m4 \xc5\xbf" "100", R"(accepted: ["M4S100"])"},
      {"DotlessIToAscii", "g2x1\xc4\xb1" "5", R"(accepted: ["G2X1I5"])"},
      {"TrailingCarriageReturn", "G1X1\r", R"(accepted: ["G1X1"])"},
  };
  for (const Row& row : rows) EXPECT_EQ(job_answer(row.text), row.answer) << row.name;
}

TEST(JobCommandTest, RefusesNumbersThatAreNotFinite) {
  struct Row {
    const char* name;
    std::string text;
    std::string answer;
  };
  const Row rows[] = {
      {"NotANumber", "G1XNAN", "NotFinite { line_number: 1 }"},
      {"Overflowing", "G21\nG1 X1E309", "NotFinite { line_number: 2 }"},
      {"LowerCase", "g1 x1e309", "NotFinite { line_number: 1 }"},
      {"Infinity", "G0Y-INF", "NotFinite { line_number: 1 }"},
      {"SignedInfinity", "G0Y+INFINITY", "NotFinite { line_number: 1 }"},
      {"FractionOverflowing", "G0X0.1E310", "NotFinite { line_number: 1 }"},
      {"OnAJog", "$J=G91X1E999F100", "NotFinite { line_number: 1 }"},
      {"TooLongFirst", "G1XNAN" + std::string(80, ' ') + std::string(74, 'Y'),
       "LineTooLong { line_number: 1, length: 80 }"},
      // Finite, however written: the largest exponent, tiny values, zero.
      {"Largest", "G0X1E308", R"(accepted: ["G0X1E308"])"},
      {"FractionJustFinite", "G0X0.001E311", R"(accepted: ["G0X0.001E311"])"},
      {"Underflowing", "G0X1E-400", R"(accepted: ["G0X1E-400"])"},
      {"ManyDigitsUnderflowing", "G0X100E-330", R"(accepted: ["G0X100E-330"])"},
      {"Zero", "G0X0E999", R"(accepted: ["G0X0E999"])"},
      {"ArcAndLineNumber", "N10 G2 X1 Y0 I5 J0", R"(accepted: ["N10G2X1Y0I5J0"])"},
      {"InComment", "G0X1 (X1E309 NAN)", R"(accepted: ["G0X1"])"},
      {"WordsWithoutNumbers", "$I", R"(accepted: ["$I"])"},
  };
  for (const Row& row : rows) EXPECT_EQ(job_answer(row.text), row.answer) << row.name;
}

}  // namespace
