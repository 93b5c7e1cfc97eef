/*
 * Checks UTF-8 decoding and encoding, ASCII case, integer formatting and the cleaning of job lines
 * before they are sent.
 */
#include "grbl/lines.hpp"
#include "grbl/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GrblText, Utf8DecodesValidCharactersOnly) {
  struct Case {
    const char* name;
    std::string text;
    grbl::Utf8Char decoded;
  };
  // The rejected forms fail for different reasons: C0 AF would be an overlong "/", ED A0 80 is
  // U+D800, and F4 90 80 80 would be U+110000. Each reports a length of 1, so a caller can step
  // over one byte and try again.
  const Case cases[] = {
      {"ASCII", "G", {'G', 1, true}},
      {"two bytes", "\xc3\xa9", {0xE9, 2, true}},
      {"four bytes", "\xf0\x9f\x94\xa5", {0x1F525, 4, true}},
      {"an overlong form", "\xc0\xaf", {0, 1, false}},
      {"a surrogate", "\xed\xa0\x80", {0, 1, false}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {0, 1, false}},
      {"cut short", "\xe2\x82", {0, 1, false}},
      {"a lone continuation", "\x80", {0, 1, false}},
  };
  for (const Case& c : cases) {
    const grbl::Utf8Char got = grbl::DecodeUtf8(c.text, 0);
    EXPECT_EQ(got.code, c.decoded.code) << c.name;
    EXPECT_EQ(got.length, c.decoded.length) << c.name;
    EXPECT_EQ(got.valid, c.decoded.valid) << c.name;
    // Invalid input decodes to code 0, so only valid characters can be encoded back to the same
    // bytes.
    if (c.decoded.valid) {
      std::string again;
      grbl::AppendUtf8(again, got.code);
      EXPECT_EQ(again, c.text) << c.name;
    }
  }
}

TEST(GrblText, CaseAndWholeNumbers) {
  EXPECT_EQ(grbl::ToLower("GRBL 1.1h É"), "grbl 1.1h \xc3\x89");
  EXPECT_EQ(grbl::AsciiUpper('g'), 'G');
  EXPECT_EQ(grbl::AsciiUpper('\xe9'), '\xe9');
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // literal.
  EXPECT_EQ(grbl::FormatInt(-9223372036854775807 - 1), "-9223372036854775808");
}

// The engine's rule hands text outside ASCII to the upper-casing it is given.
std::string shout(std::string_view text) { return "<" + std::string(text) + ">"; }

TEST(GrblText, TheEngineRuleUsesTheUpperCasingItIsGiven) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> cleaned;
    bool ascii;
  };
  // The brackets added by `shout` reveal whether the given function was called. For "g1 é" it
  // receives text whose blank is gone and whose ASCII letters are already raised.
  const Case cases[] = {
      {"clean lines are kept as they are", "G1X10\r", "G1X10\r", true},
      {"ASCII is raised here", "g1 x10 (note) ; rest", "G1X10", true},
      {"other text goes to the given function", "g1 é", "<G1\xc3\xa9>", false},
      {"only percent is nothing", "%", std::nullopt, true},
      {"only a comment is nothing", " (note)", std::nullopt, true},
  };
  for (const Case& c : cases) {
    std::string buffer;
    bool ascii = false;
    const auto got = grbl::CleanJobLine(c.line, buffer, ascii, shout);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.cleaned) << c.name;
    // The flag is compared only when a line is left; the `true` in the nullopt cases is never
    // checked.
    if (got) {
      EXPECT_EQ(ascii, c.ascii) << c.name;
    }
  }
}

}  // namespace
