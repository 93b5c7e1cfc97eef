/*
 * Checks case mapping, trimming and the alphabetic test on UTF-8 text, including broken byte
 * sequences. The functions treat such bytes differently: case mapping replaces them, while
 * trimming leaves them as they are.
 */
#include "core/base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UnicodeTest, FullCaseMappings) {
  struct Case {
    const char* name;
    std::string text, lower, upper;
  };
  // A mapping may change the length of the text: "ß" becomes "SS", and "İ" becomes an i with a
  // combining dot. A truncated sequence such as E3 80 turns into one U+FFFD, not one per byte.
  const Case cases[] = {
      {"Ascii", "Serial 7", "serial 7", "SERIAL 7"},
      {"Latin", "Ärger", "ärger", "ÄRGER"},
      {"SharpS", "Straße", "straße", "STRASSE"},
      {"DottedCapitalI", "İ", "i\u0307", "İ"},
      {"Greek", "ΣΑΣ", "σασ", "ΣΑΣ"},
      {"InvalidBytes", "a\xFF" "b\xE3\x80", "a\uFFFDb\uFFFD", "A\uFFFDB\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::lower_case(c.text), c.lower) << c.name;
    EXPECT_EQ(unicode::upper_case(c.text), c.upper) << c.name;
  }
}

TEST(UnicodeTest, TrimsWhiteSpaceAtBothEnds) {
  struct Case {
    const char* name;
    std::string text, trimmed;
  };
  const Case cases[] = {
      {"Empty", "", ""},
      {"OnlyBlanks", " \t\r\n\u00A0\u3000", ""},
      {"AsciiAndWide", "\u2003 a b\u00A0\u202F", "a b"},
      {"InnerKept", "a \u3000b", "a \u3000b"},
      // Broken sequences are no white space, so trimming stops at them.
      {"BrokenTail", " a\xE3\x80", "a\xE3\x80"},
      {"LoneContinuation", "\xA0 a", "\xA0 a"},
      {"NoBreakSpaceBytesAfterText", "x\xC2\xA0", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::trim_white_space(c.text), c.trimmed) << c.name;
}

TEST(UnicodeAlphabeticTest, FollowsTheDerivedProperty) {
  struct Case {
    char32_t code;
    bool alphabetic;
  };
  // The property is wider than letters: the combining mark 0x345 and the Roman numeral 0x2160 have
  // it. The last code point, 0x10FFFF, checks the upper end of the range.
  const std::vector<Case> cases = {
      {U'a', true},     {U'Z', true},      {U'1', false},      {U' ', false},    {U'_', false},
      {0xB5, true},     {0x345, true},     {0x2160, true},     {0x4E00, true},   {0x3000, false},
      {0xFFFD, false},  {0x10FFFF, false}, {0x1F600, false},   {0x10400, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode::is_alphabetic(c.code), c.alphabetic) << std::hex << std::uint32_t(c.code);
  }
}

}  // namespace
